#!/usr/bin/env bash
# The main job: installs what is missing, builds, and shows the flash programmer
# zuflash with the chips of the shipped device database.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
zuflash="$root/build/bin/zuflash"

echo "== zuflash --help"
"$zuflash" --help
echo
echo "== zuflash help program"
"$zuflash" help program
echo
echo "== zuflash --version"
"$zuflash" --version
echo
echo "== zuflash erase NOSUCHCHIP (an unknown chip: exit code 1)"
status=0
"$zuflash" erase NOSUCHCHIP || status=$?
echo "exit code: $status"
