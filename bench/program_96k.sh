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

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-bench.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

size=$((96 * 1024))
head -c "$size" /dev/urandom >"$work/image.bin"

export TARVEX_SIM="$work/zusim.sock"
"$bin/zusim" --chip LM3S6432 --socket "$TARVEX_SIM" --flash-file "$work/flash.bin" \
  --stats "$work/stats.json" >"$work/zusim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^ready$' "$work/zusim.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready$' "$work/zusim.out" || { echo "zusim did not start" >&2; exit 1; }

# CPU seconds (user + system) of a process, from /proc.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"
}

echo "zuflash program LM3S6432 image.bin ($size bytes: erase, program, verify)"
start=$(date +%s.%N)
zuflash_cpu=$( { /usr/bin/env bash -c 'HOME="$1" "$2" program LM3S6432 "$3" >/dev/null; times' _ \
  "$work" "$bin/zuflash" "$work/image.bin"; } | awk 'NR==2 { split($1,u,"m"); split($2,s,"m");
  sub("s","",u[2]); sub("s","",s[2]); printf "%.2f", u[1]*60+u[2]+s[1]*60+s[2] }')
end=$(date +%s.%N)
sim_cpu=$(cpu_seconds "$sim_pid")
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
cmp -s -n "$size" "$work/image.bin" "$work/flash.bin" || { echo "flash does not hold the image" >&2; exit 1; }

stat_of() { sed -n "s/.*\"$1\": \([0-9]*\).*/\1/p" "$work/stats.json" | head -n 1; }
round_trips=$(stat_of round_trips)
bytes_out=$(stat_of bytes_out)
bytes_in=$(stat_of bytes_in)
dp=$(stat_of dp_transactions)
instr=$(stat_of instructions)
flash_ops=$(stat_of flash_ops)
busy_us=$(stat_of flash_busy_us)

awk -v wall="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" -v zcpu="$zuflash_cpu" -v scpu="$sim_cpu" \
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
