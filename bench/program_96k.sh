#!/usr/bin/env bash
# Benchmark: program 96 KB into the simulated LM3S over SWD with zuflash (erase
# of the range, program, verify) and report what it cost, from the program's
# own clock and from zusim's statistics, and what it would take on a real link:
# each USB transfer (bulk OUT, bulk IN or control request) costing the link
# latency, in series with the USB driver's own pacing (its busy-waits before
# and between its questions to the adapter), plus the target's time beyond the
# link (debug-port transactions, instructions, and the flash busy time that no
# transfer covered). Next to it: the flash controller's minimum for the image
# (a mass erase and the programming, measured in a second session) and the USB
# full-speed limit for moving the image out and back (program and verify).
#
#   bench/program_96k.sh [--latency-us N] [BUILD_DIR]
#     --latency-us N   modelled link latency per USB transfer (default 1000),
#                      passed to zusim, which lets that much modelled time pass
#                      on each transfer (it does not sleep)
#     BUILD_DIR        default: build/, built beforehand
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
latency_us=1000
build=$root/build
while [ $# -gt 0 ]; do
  case $1 in
    --latency-us)
      [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+$ ]] || { echo "--latency-us needs a number of microseconds" >&2; exit 2; }
      latency_us=$2
      shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
bin="$build/bin"
for f in "$bin/zuflash" "$bin/zusim" "$bin/lm3s_96k_algo.elf"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "missing $f: build first (scripts/build.sh)" >&2; exit 1; }
done

source "$root/scripts/zusim_session.sh"
work="$zusim_work"

size=$((96 * 1024))
head -c "$size" /dev/urandom >"$work/image.bin"

zusim_start "$bin" --chip LM3S6432 --flash-file "$work/flash.bin" --stats "$work/stats.json" \
  --latency-us "$latency_us"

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
cp "$work/stats.json" "$work/run.json"

# The controller's minimum for the image: one mass erase and the programming
# alone. Measured in sessions of their own: zuflash erase (a chip erase; its
# busy time per flash operation is one mass erase), then program -e nothing
# -v false over the erased flash.
session_stat() { sed -n "s/.*\"$1\": \([0-9]*\).*/\1/p" "$work/stats.json" | head -n 1; }
zusim_start "$bin" --chip LM3S6432 --flash-file "$work/flash2.bin" --stats "$work/stats.json" \
  --latency-us "$latency_us"
HOME="$work" "$bin/zuflash" erase LM3S6432 >/dev/null 2>"$work/zuflash.err" || { cat "$work/zuflash.err" >&2; exit 1; }
zusim_stop
mass_erase_us=$(($(session_stat flash_busy_us) / $(session_stat flash_ops)))
zusim_start "$bin" --chip LM3S6432 --flash-file "$work/flash2.bin" --stats "$work/stats.json" \
  --latency-us "$latency_us"
HOME="$work" "$bin/zuflash" program LM3S6432 "$work/image.bin" -e nothing -v false >/dev/null 2>"$work/zuflash.err" ||
  { cat "$work/zuflash.err" >&2; exit 1; }
zusim_stop
cmp -s -n "$size" "$work/image.bin" "$work/flash2.bin" || { echo "flash does not hold the image" >&2; exit 1; }
min_busy_us=$((mass_erase_us + $(session_stat flash_busy_us)))

stat_of() { sed -n "s/.*\"$1\": \([0-9]*\).*/\1/p" "$work/run.json" | head -n 1; }
transfers=$(stat_of transfers)
bulk_out=$(stat_of bulk_out)
bulk_in=$(stat_of bulk_in)
control=$(stat_of control)
round_trips=$(stat_of round_trips)
bytes_out=$(stat_of bytes_out)
bytes_in=$(stat_of bytes_in)
ctl_out=$(stat_of control_bytes_out)
ctl_in=$(stat_of control_bytes_in)
dp=$(stat_of dp_transactions)
instr=$(stat_of instructions)
flash_ops=$(stat_of flash_ops)
busy_us=$(stat_of flash_busy_us)
link_us=$(stat_of modelled_link_us)
time_us=$(stat_of modelled_time_us)

# The USB driver's pacing, by its rules: a write of n bytes busy-waits 3n + 300
# us after a write (3n + 270 after a read) before it asks whether the adapter
# took the bytes, a read 10 us after a write (17 after a read) before it asks
# whether they are ready; each answer "not yet" costs a further wait of at
# least 250 us. A write run starts after a read and a read that answers writes
# ends it (a round trip), so about `round trips` writes follow a read and as
# many reads follow a write. Each write asks once (TX_PENDING), each read twice
# (RX_AVAILABLE, READ_LEN): control requests beyond those are repeated
# questions (or the few of opening the adapter), counted at the 250 us floor.
# A round trip of the USB driver: the write is a bulk OUT and at least one
# TX_PENDING request; the read at least one RX_AVAILABLE request, READ_LEN and
# a bulk IN: five transfers or more. USB full speed moves at most 19 bulk
# packets of 64 bytes per 1 ms frame.
awk -v wall="$wall" -v zcpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" -v scpu="$sim_cpu" \
    -v tr="$transfers" -v bo_n="$bulk_out" -v bi_n="$bulk_in" -v ctl="$control" -v rt="$round_trips" \
    -v bo="$bytes_out" -v bi="$bytes_in" -v co="$ctl_out" -v ci="$ctl_in" -v dp="$dp" -v ins="$instr" \
    -v ops="$flash_ops" -v busy="$busy_us" -v link="$link_us" -v mt="$time_us" -v minbusy="$min_busy_us" \
    -v lat="$latency_us" -v size="$size" 'BEGIN {
  extra = ctl - bo_n - 2 * bi_n; if (extra < 0) extra = 0
  pacing = 3 * bo + 300 * (bo_n - rt) + 270 * rt + 10 * rt + 17 * (bi_n - rt) + 250 * extra
  beyond = mt - link
  total = (link + pacing + beyond) / 1e6
  fs_limit = 2 * size / (19 * 64 * 1000)
  printf "wall time                                %8.2f s  (the host\047s pacing included; zusim answers at once)\n", wall
  printf "CPU time zuflash / zusim                 %8.2f s / %.2f s\n", zcpu, scpu
  printf "USB transfers                            %8d  (bulk OUT %d, control %d, bulk IN %d)\n", tr, bo_n, ctl, bi_n
  printf "USB round trips                          %8d  (%.2f transfers each)\n", rt, (rt > 0 ? tr / rt : 0)
  printf "bytes to / from the adapter              %8d / %d  (bulk %d / %d, control %d / %d)\n", bo + co, bi + ci, bo, bi, co, ci
  printf "debug-port transactions                  %8d\n", dp
  printf "instructions executed                    %8d\n", ins
  printf "flash operations                         %8d\n", ops
  printf "modelled link time                       %8.3f s  (%d transfers x %d us)\n", link / 1e6, tr, lat
  printf "host pacing busy-waits                   %8.3f s  (%d repeated questions at 250 us)\n", pacing / 1e6, extra
  printf "modelled target time beyond the link     %8.3f s  (debug-port transactions, instructions, flash busy no transfer covered)\n", beyond / 1e6
  printf "modelled total                           %8.3f s  (link + pacing + target beyond the link)\n", total
  printf "modelled flash busy time                 %8.3f s  (erase by sector and program; inside the total, not added)\n", busy / 1e6
  printf "controller minimum, mass erase + program %8.3f s  (total is %.1f x)\n", minbusy / 1e6, (minbusy > 0 ? total * 1e6 / minbusy : 0)
  printf "USB full-speed limit, image out and back %8.3f s  (2 x %d bytes at 19 x 64 bytes per ms; total is %.0f x)\n", fs_limit, size, total / fs_limit
}'
