#!/usr/bin/env bash
# The main job: installs what is missing, builds, then programs a sample image
# into a simulated LM3S chip with zuflash: program, verify, blank check, erase.
# The simulator zusim keeps the chip's flash in a file, so each zuflash run is
# a separate process that sees the same chip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build"
bin="$build/bin"
zuflash="$bin/zuflash"
sample_elf="$build/bench/sample.elf"
sample_bin="$build/bench/sample.bin"
chip=LM3S6432

# The simulated adapter and chip, its flash kept in a file.
source "$root/scripts/zusim_session.sh"
flash_file="$zusim_work/flash.bin"
zusim_start "$bin" --chip "$chip" --flash-file "$flash_file"
echo "== zusim: simulated ZulinkEx adapter with an $chip, flash in $flash_file"

# Runs zuflash and shows its exit code; `expect` is the exit code the step must give.
step() {
  local expect=$1
  shift
  echo
  echo "== zuflash $*"
  local status=0
  "$zuflash" "$@" || status=$?
  echo "exit code: $status"
  if [ "$status" -ne "$expect" ]; then
    echo "demo: expected exit code $expect" >&2
    exit 1
  fi
}

step 0 program "$chip" "$sample_elf"
step 0 verify "$chip" "$sample_elf"
step 0 verify "$chip" "$sample_bin"
if cmp -s -n "$(stat -c %s "$sample_bin")" "$sample_bin" "$flash_file"; then
  echo "flash file holds the sample image"
else
  echo "demo: the flash file does not hold the sample image" >&2
  exit 1
fi
step 1 blankcheck "$chip"   # the flash holds the sample: not blank
step 0 erase "$chip"
step 0 blankcheck "$chip"
echo
echo "demo: done"
