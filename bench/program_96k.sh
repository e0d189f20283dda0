#!/usr/bin/env bash
# Benchmark: program 96 KB into the simulated LM3S over SWD with zuflash (erase
# of the range, program, verify) and report what it cost, from the program's
# own clock and from zusim's statistics.
#
#   bench/program_96k.sh [BUILD_DIR]     (default: build/, built beforehand)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bin="$build/bin"
for f in "$bin/zuflash" "$bin/zusim" "$bin/lm3s_96k_algo.elf"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "missing $f: build first (scripts/build.sh)" >&2; exit 1; }
done

source "$root/scripts/zusim_session.sh"
work="$zusim_work"

size=$((96 * 1024))
head -c "$size" /dev/urandom >"$work/image.bin"

zusim_start "$bin" --chip LM3S6432 --flash-file "$work/flash.bin" --stats "$work/stats.json"

# CPU seconds (user + system) of a process, from /proc.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"
}

echo "zuflash program LM3S6432 image.bin ($size bytes: erase, program, verify)"
TIMEFORMAT='%R %U %S'
status=0
{ time HOME="$work" "$bin/zuflash" program LM3S6432 "$work/image.bin" >/dev/null 2>"$work/zuflash.err"; } \
  2>"$work/time.txt" || status=$?
[ "$status" -eq 0 ] || { cat "$work/zuflash.err" >&2; exit 1; }
read -r wall user sys <"$work/time.txt"
sim_cpu=$(cpu_seconds "$zusim_pid")
zusim_stop
cmp -s -n "$size" "$work/image.bin" "$work/flash.bin" || { echo "flash does not hold the image" >&2; exit 1; }

stat_of() { sed -n "s/.*\"$1\": \([0-9]*\).*/\1/p" "$work/stats.json" | head -n 1; }
round_trips=$(stat_of round_trips)
bytes_out=$(stat_of bytes_out)
bytes_in=$(stat_of bytes_in)
dp=$(stat_of dp_transactions)
instr=$(stat_of instructions)
flash_ops=$(stat_of flash_ops)
busy_us=$(stat_of flash_busy_us)

awk -v wall="$wall" -v zcpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" -v scpu="$sim_cpu" \
    -v rt="$round_trips" -v bo="$bytes_out" -v bi="$bytes_in" -v dp="$dp" -v ins="$instr" \
    -v ops="$flash_ops" -v busy="$busy_us" 'BEGIN {
  printf "wall time                     %8.2f s\n", wall
  printf "CPU time zuflash / zusim      %8.2f s / %.2f s\n", zcpu, scpu
  printf "USB round trips               %8d\n", rt
  printf "bytes to / from the adapter   %8d / %d\n", bo, bi
  printf "debug-port transactions       %8d\n", dp
  printf "instructions executed         %8d\n", ins
  printf "flash operations              %8d\n", ops
  printf "modelled flash busy time      %8.3f s  (the flash controller alone)\n", busy / 1e6
  printf "modelled total at 1 ms / trip %8.3f s  (%.1f x the flash time)\n", rt / 1000, (busy > 0 ? rt * 1000 / busy : 0)
}'
