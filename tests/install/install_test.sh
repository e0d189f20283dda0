#!/usr/bin/env bash
# cmake --install into a scratch prefix P, then, from a working folder outside
# both P and the build: P/bin/zuflash --version, program and erase against
# zusim, cfgxml and toolsini, each through the links in P/bin. The
# installation holds what the programs use and nothing that they write to.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

source "$source_dir/scripts/zusim_session.sh"
prefix="$zusim_work/prefix"
work="$zusim_work/work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null
kit="$prefix/lib/tarvex"

# Layout: the links on the PATH resolve into the one folder; the udev rule where
# udev reads it; no simulator, no static archive.
for program in zuflash toolsini cfgxml; do
  [ -L "$prefix/bin/$program" ] || fail "$prefix/bin/$program is not a link"
  [ "$(readlink -f "$prefix/bin/$program")" = "$(readlink -f "$kit/$program")" ] ||
    fail "$prefix/bin/$program does not lead to $kit/$program"
  [ -x "$kit/$program" ] || fail "$kit/$program missing"
done
[ -f "$prefix/lib/udev/rules.d/60-tarvex.rules" ] || fail "udev rule not in lib/udev/rules.d"
[ -z "$(find "$prefix" -name 'zusim*')" ] || fail "the simulator is installed"
[ -z "$(find "$prefix" -name '*.rules' ! -path '*/lib/udev/rules.d/*')" ] || fail "a udev rule outside rules.d"
while IFS= read -r -d '' f; do
  # The partner plug-in loads its FLM algorithms under these names: links to the images.
  [ -L "$f" ] || fail "archive installed: $f"
  case "$(readlink "$f")" in *.FLM) ;; *) fail "$f does not lead to an FLM image" ;; esac
  [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || fail "$f does not lead to an ELF image"
done < <(find "$prefix" -name '*.a' -print0)
while IFS= read -r -d '' f; do
  if head -c 8 "$f" | LC_ALL=C grep -qa '^!<arch>$'; then fail "static archive installed: $f"; fi
done < <(find "$prefix" -type f -print0)

snapshot() { (cd "$prefix" && find . -printf '%p %y %s %T@\n' | sort); }
before=$(snapshot)

cd "$work"
export HOME="$work"
zuflash="$prefix/bin/zuflash"

run() {  # run EXPECTED_EXIT COMMAND...
  local expect=$1 status=0
  shift
  "$@" >"$work/out.txt" 2>&1 || status=$?
  [ "$status" -eq "$expect" ] || { cat "$work/out.txt" >&2; fail "$* exited $status, expected $expect"; }
}

run 0 "$zuflash" --version
grep -q "version" "$work/out.txt" || fail "--version printed no version"
cp "$kit/global.xml" "$work/global.xml"
run 0 "$prefix/bin/cfgxml" -g "$work/global.xml" -k /opt/kit -c /opt/kit -f /opt/kit
grep -q "<TOOLKIT_FLASH_DIR>/opt/kit</TOOLKIT_FLASH_DIR>" "$work/global.xml" || fail "cfgxml did not write the folders"
run 1 "$prefix/bin/toolsini"
grep -q "No INI file path is specified." "$work/out.txt" || fail "toolsini did not run"

# The ZulinkEx adapter and an LM3S6432 with a used flash: program, erase.
flash="$zusim_work/lm3s.bin"
head -c 98304 /dev/zero >"$flash"
zusim_start "$build/bin" --chip LM3S6432 --flash-file "$flash"
run 0 "$zuflash" program LM3S6432 "$build/bench/sample.bin"
cmp -s -n "$(stat -c %s "$build/bench/sample.bin")" "$build/bench/sample.bin" "$flash" ||
  fail "the flash does not hold the sample after program"
run 0 "$zuflash" erase LM3S6432
cmp -s "$flash" <(head -c 98304 /dev/zero | tr '\0' '\377') || fail "the flash is not erased"
zusim_stop

[ "$(snapshot)" = "$before" ] || fail "the programs changed the installation"

# The usual uninstall: every file the install step wrote is in the manifest,
# global.xml and logprop too (written by the step, not copied), so that
# removing what it lists leaves no file behind.
manifest="$build/install_manifest.txt"
for f in global.xml logprop; do
  grep -qx "$kit/$f" "$manifest" || fail "$f is not in install_manifest.txt"
done
xargs -d '\n' rm -f <"$manifest"
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "left behind after removing the manifest's files: $left"
echo "PASS"
