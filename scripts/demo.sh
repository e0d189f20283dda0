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

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-demo.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The simulated adapter and chip; zusim prints "ready" once it accepts connections.
export TARVEX_SIM="$work/zusim.sock"
"$bin/zusim" --chip "$chip" --socket "$TARVEX_SIM" --flash-file "$work/flash.bin" >"$work/zusim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^ready$' "$work/zusim.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/zusim.out"; exit 1; }
  sleep 0.1
done
grep -q '^ready$' "$work/zusim.out" || { echo "zusim did not start" >&2; exit 1; }
echo "== zusim: simulated ZulinkEx adapter with an $chip, flash in $work/flash.bin"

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
if cmp -s -n "$(stat -c %s "$sample_bin")" "$sample_bin" "$work/flash.bin"; then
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
