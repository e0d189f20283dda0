#!/usr/bin/env bash
# Fault matrix: zuflash program, verify, erase and blankcheck against zusim with
# a fault injected at trigger points spread over each run, and the rule every
# run must keep:
#   exit 0  the flash file holds what the operation claims (the programmed or
#           verified image, an erased or blank flash);
#   exit 1  the error text names the cause: the adapter for an adapter fault
#           (never the flash, unless the flash really differs), the target or
#           the adapter for a target fault, the flash only where it differs;
#   nothing hangs (each run is bounded by a generous time-out).
# Targets (a chip behind an adapter):
#   lm3s    the LM3S6432 behind the ZulinkEx adapter, every fault kind;
#   vc7128  the partner's VC7128 behind the Mar-Lin adapter (zuflash -a Mar-Lin,
#           the partner plug-in and its algorithm), adapter faults, WAIT storms
#           and sticky errors;
#   rb3064  the partner's RB3064 behind the Mar-Lin adapter, the same faults;
#   lm3sjtag the LM3S6432 behind the ZulinkEx adapter on its JTAG port (-p JTAG);
#   olimex  the LM3S6432 behind an FTDI adapter (-a Olimex-OpenOCD, JTAG);
#           on both, program (verify on and off, variant nv), verify, erase
#           and blank check under the WAIT storms, a sticky error and the
#           adapter faults (the FTDI chip counts its write and read requests
#           for them).
# On the two Mar-Lin targets the operation "session" is a debug session with
# flash breakpoints through the partner plug-in (tests/marlin_session): two of
# its breakpoints are patched into the flash page at 0x200, where the program
# runs, and it ends with disconnect(0) (variant d0, the core left running) or
# disconnect(1) (d1); then it reads the flash back. The same session runs
# through the library's partner bridge (b0, b1), and as a Keil debug session
# over the Mar-Lin adapter (k0, k1, tests/keil_session: download, six
# breakpoints, Go, a second download with them inserted, Go, AG_UNINIT with
# the driver's run-after 0 or 1). Besides the rule above:
#   a failure leaves the program outside the rewritten page as it was;
#   if the flash differs from what the session wrote, some answer was a
#   failure and the messages name every address that differs (the breakpoint
#   halfword, or the page "not restored");
#   after a lost reply (the link survives) the flash holds the whole program;
#   disconnect(0) leaves a core that the session left running running.
# Besides the fractions of the run, their faults strike the session end at
# every report (pull, hang) and every command (no-reply) of its clean-up.
# Behind the Mar-Lin adapter the target faults (wait-storm, sticky-error) strike
# the adapter's own SWD accesses; its commands report them only as failed
# commands (the reply's error flag), and "@T" counts its reports. A session
# whose target fault kept the plug-in from restoring the page at 0x200 may
# name the flash, which then really differs.
# With the Mar-Lin adapter the bridge reports a failed connection of the
# partner plug-in as "Adapter not found" or "USB communication failed" where
# the plug-in tells, else as "Connect failed, check config and cable
# connection", so for those targets that text names the link too.
# On lm3s program also runs without verify (variant nv, -v false), under WAIT
# storms as well, and two IDE drivers run too, each through its simulated host:
#   keil    a download through tarvex-agdi.so as uVision runs it
#           (tests/keil_download: start of debugging, erase of the affected
#           sectors, download): variant flm0 with the test FLM algorithm and
#           the driver's verify off, flm1 with verify on, toolkit0 with the
#           device's own toolkit-format image, which the FLM runner cannot
#           use: that run must fail naming the file and leave the flash as it
#           was; the host's success (0) means the flash holds the image;
#   rdi     a debug session through ZuRDI.so (tests/rdi_session: open, reset,
#           then, by variant: s reads of the programmed flash, a RAM write and
#           read; cache reads of the flash through the driver's cache, each
#           failed read asked again; write RAM downloads read back uncached,
#           through the cache and on a new connection; cpu registers set,
#           stepped over NOPs and read back; close): a call that answers
#           success must give the target's bytes or registers (exit 4 when
#           one did not), and the flash stays as it was.
# The drivers' texts name no cause (the Parts give them so), so for these
# runs any failure counts as reported.
# Prints one line per run that breaks the rule, then a table per target,
# operation and fault kind.
#
#   bench/fault_matrix.sh [BUILD_DIR] [--quick] [-j JOBS] [--kinds "K1 K2"]
#                         [--targets "T1 T2"] [--keep]
#     --quick    a reduced set of cases (the end-to-end test runs it)
#     --kinds    only these fault kinds
#     --targets  only these targets
#     --keep     keep the work folder (its path is printed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
quick=0
jobs=6
keep=0
only_kinds=""
targets="lm3s vc7128 rb3064 lm3sjtag olimex"
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --keep) keep=1 ;;
    -j) jobs=$2; shift ;;
    --kinds) only_kinds=$2; shift ;;
    --targets) targets=$2; shift ;;
    --case) break ;;
    *) build=$1 ;;
  esac
  shift
done
bin="$build/bin"
run_limit=300   # seconds: a run that takes longer counts as hung

target_chip() {
  case $1 in
    lm3s | lm3sjtag | olimex) echo LM3S6432 ;;
    vc7128) echo VC7128 ;;
    rb3064) echo RB3064 ;;
  esac
}

target_flash_size() {
  case $1 in
    lm3s | lm3sjtag | olimex) echo $((96 * 1024)) ;;
    vc7128) echo $((128 * 1024)) ;;
    rb3064) echo $((64 * 1024)) ;;
  esac
}

is_marlin() { [ "$1" = vc7128 ] || [ "$1" = rb3064 ]; }

# The JTAG targets: the LM3S through the ZulinkEx adapter's JTAG port and
# through an FTDI adapter.
is_jtag() { [ "$1" = lm3sjtag ] || [ "$1" = olimex ]; }

# The zuflash arguments a JTAG target adds: its adapter or port.
jtag_args() {
  case $1 in
    lm3sjtag) echo "-p JTAG" ;;
    olimex) echo "-a Olimex-OpenOCD" ;;
  esac
}

# The runs of a JTAG target (full or --quick) and its fault kinds.
jtag_runs() {
  local t=$1
  if [ "$quick" -eq 1 ]; then
    case $t in
      lm3sjtag) echo "$t:erase.good" ;;
      olimex) echo "$t:program.nv" ;;
    esac
  else
    for r in program.good program.nv verify.good verify.bad erase.good blankcheck.good blankcheck.bad; do
      echo "$t:$r"
    done
  fi
}
jtag_kinds() {
  if [ "$quick" -eq 1 ]; then
    echo "wait-storm sticky-error"
  else
    echo "no-reply short-reply pull hang drop-out wait-storm sticky-error"
  fi
}

# The zuflash arguments of an operation on a target (variant nv: program
# without verify).
zuflash_args() {
  local work=$1 target=$2 op=$3 variant=${4:-}
  local args=("$op" "$(target_chip "$target")")
  case $op in
    program | verify) args+=("$work/image.bin") ;;
  esac
  [ "$variant" = nv ] && args+=(-v false)
  is_marlin "$target" && args+=(-a Mar-Lin)
  is_jtag "$target" && args+=($(jtag_args "$target"))
  echo "${args[@]}"
}

# The debug session's command line: variant d (the plug-in), b (the bridge)
# or k (the Keil driver), then run-after 0 or 1.
session_args() {
  local work=$1 target=$2 variant=$3
  local run_after=${variant: -1}
  case $variant in
    k*) echo "$build/tests/keil_session $bin $(target_chip "$target") $work/$target/session.k.image" \
      "$bin/$(target_flm "$target") $run_after" ;;
    b*) echo "$build/tests/marlin_session $bin/IMarlin.so $(target_chip "$target")" \
      "$work/$target/session.expected $run_after bridge" ;;
    *) echo "$build/tests/marlin_session $bin/IMarlin.so $(target_chip "$target")" \
      "$work/$target/session.expected $run_after" ;;
  esac
}

# The Keil driver's FLM algorithm for a Mar-Lin target.
target_flm() {
  case $1 in
    vc7128) echo vc7xx_icp_algo.FLM ;;
    rb3064) echo vz900_algo.FLM ;;
  esac
}

# The program a session leaves in the flash.
session_expected() {
  case $2 in
    k*) echo "$1/session.k.expected" ;;
    *) echo "$1/session.expected" ;;
  esac
}

# The first flash address (hex) that differs from the program without the
# session's messages (ERR) naming it: its breakpoint halfword, or its page
# as not restored.
session_unnamed() {
  cmp -l "$1" "$2" 2>/dev/null | awk -v err="$3" '
    BEGIN { while ((getline l < err) > 0) text = text l "\n" }
    { a = $1 - 1
      bp = sprintf("0x%08x", a - a % 2); page = sprintf("flash page 0x%08x not restored", a - a % 512)
      if (index(text, bp) == 0 && index(text, page) == 0) { printf "%x\n", a; exit } }'
}

# The tool of an operation with its arguments.
tool_command() {
  local work=$1 target=$2 op=$3 variant=$4
  if [ "$op" = keil ]; then
    local algorithm=$build/tests/agdi/target/LM3S_TEST.FLM
    [ "$variant" = toolkit0 ] && algorithm=$bin/lm3s_96k_algo.elf
    echo "$build/tests/keil_download $bin $(target_chip "$target") $work/image.bin ${variant: -1} $algorithm"
  elif [ "$op" = rdi ]; then
    echo "$build/tests/rdi_session $work/$target/rdi.expected $variant"
  elif [ "$op" = session ]; then
    session_args "$work" "$target" "$variant"
  else
    echo "$bin/zuflash $(zuflash_args "$work" "$target" "$op" "$variant")"
  fi
}

# Where a session's flash file differs from the program: "outside" when a byte
# outside the page at 0x200 differs, "page" when one inside it other than the
# breakpoint halfwords (0x208 and 0x3E0) does, else nothing.
session_damage() {
  cmp -l "$1" "$2" 2>/dev/null | awk '
    { a = $1 - 1
      if (a < 512 || a >= 1024) { outside = 1 }
      else if (a != 0x208 && a != 0x209 && a != 0x3E0 && a != 0x3E1) { page = 1 } }
    END { if (outside) print "outside"; else if (page) print "page" }'
}

# Classes of the error texts zuflash prints ("Error occurs:TEXT").
text_class() {
  case $1 in
    "USB communication failed" | "Adapter not found") echo adapter ;;
    "Reset timeout" | "Connect failed, check config and cable connection" | "connect to target failed" | \
      "Device not found" | "Flash driver function execute timeout" | "Flash driver function execute error")
      echo target ;;
    "Verify fails" | "Blank Check fails") echo flash ;;
    "core left halted") echo halted ;;
    Error:* | "Adapter open failed!"* | "Set Device Failed"* | "Unknown device"* | "Verify Failed." | "RDI "* | \
      "no \"Programming Done:\"" | "AG_"*" answered "*)
      echo driver ;;  # the IDE drivers' texts
    *) echo unknown ;;
  esac
}

fault_class() {
  case $1 in
    no-reply | short-reply | pull | hang | drop-out | killed) echo adapter ;;
    *) echo target ;;
  esac
}

# --case WORK TARGET OP VARIANT KIND TRIGGER: one run; prints its result line
#   TARGET.OP VARIANT KIND TRIGGER EXIT SECONDS VERDICT TEXT
run_case() {
  local work=$1 target=$2 op=$3 variant=$4 kind=$5 trigger=$6
  local files=$work/$target
  local chip dir
  chip=$(target_chip "$target")
  dir=$(mktemp -d "$work/run.XXXXXX")
  cp "$files/$op.$variant.before" "$dir/flash.bin"
  local sock="$dir/zusim.sock"
  local fault=()
  case $kind in
    none | killed) ;;
    wait-storm) fault=(--fault "wait-storm:200@$trigger") ;;
    wait-storm:*) fault=(--fault "$kind@$trigger") ;;
    sticky-error | never-halt) fault=(--fault "$kind@$trigger") ;;
    *) fault=(--fault "$kind:$trigger") ;;
  esac
  "$bin/zusim" --socket "$sock" --chip "$chip" --flash-file "$dir/flash.bin" --stats "$dir/stats.json" \
    "${fault[@]}" >"$dir/zusim.out" 2>&1 &
  local sim=$!
  for _ in $(seq 100); do
    grep -q '^ready$' "$dir/zusim.out" 2>/dev/null && break
    sleep 0.05
  done
  local args
  read -r -a args <<<"$(tool_command "$work" "$target" "$op" "$variant")"
  local killer=""
  if [ "$kind" = killed ]; then
    (sleep "$trigger" && kill -KILL "$sim" 2>/dev/null) &
    killer=$!
  fi
  local start end rc=0
  start=$(date +%s.%N)
  TARVEX_SIM=$sock HOME=$dir timeout -s KILL "$run_limit" "${args[@]}" >"$dir/out.txt" \
    2>"$dir/err.txt" || rc=$?
  end=$(date +%s.%N)
  [ -n "$killer" ] && { kill "$killer" 2>/dev/null || true; wait "$killer" 2>/dev/null || true; }
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  local seconds text verdict
  seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
  text=$(sed -n 's/^Error occurs://p' "$dir/err.txt" | head -n 1)
  local holds=0
  case $op.$variant in
    verify.*) cmp -s -n 4096 "$dir/flash.bin" "$work/image.bin" && holds=1 ;;
    keil.toolkit0) cmp -s "$dir/flash.bin" "$files/keil.toolkit0.before" && holds=1 ;;
    keil.*) cmp -s "$dir/flash.bin" "$files/program.expected" && holds=1 ;;
    session.*) cmp -s "$dir/flash.bin" "$(session_expected "$files" "$variant")" && holds=1 ;;
    rdi.*) cmp -s "$dir/flash.bin" "$files/rdi.expected" && holds=1 ;;
    *) cmp -s "$dir/flash.bin" "$files/$op.expected" && holds=1 ;;
  esac
  if [ "$rc" -eq 137 ] || [ "$rc" -eq 124 ]; then
    verdict=HANG
  elif [ "$rc" -eq 0 ]; then
    if [ "$holds" -eq 1 ] && [ "$variant" != toolkit0 ]; then verdict=ok; else verdict=WRONG-SUCCESS; fi
  elif [ "$op" = rdi ] && [ "$rc" -eq 4 ]; then
    verdict=WRONG-SUCCESS  # a call answered success with bytes that are not the target's
  elif [ "$rc" -eq 1 ] && { [ "$op" = keil ] || [ "$op" = rdi ]; }; then
    if [ "$(text_class "$text")" != driver ]; then
      verdict=UNKNOWN-TEXT
    elif [ "$variant" = toolkit0 ] && [ "$holds" -ne 1 ]; then
      verdict=TOUCHED     # the unusable algorithm was refused after the flash changed
    elif [ "$variant" = toolkit0 ] && [ "$kind" = none ] && [[ $text != *"$bin/lm3s_96k_algo.elf"* ]]; then
      verdict=UNNAMED     # the refusal does not name the entry
    elif [ "$kind" = none ] && [ "$variant" != toolkit0 ]; then
      verdict=UNEXPECTED
    elif [ "$op" = rdi ] && [ "$holds" -ne 1 ]; then
      verdict=FLASH-CHANGED
    else
      verdict=ok
    fi
  elif [ "$rc" -eq 1 ]; then
    local tc fc
    tc=$(text_class "$text")
    fc=$(fault_class "$kind")
    if is_marlin "$target" && [ "$text" = "Connect failed, check config and cable connection" ]; then
      tc=adapter
    fi
    if [ "$tc" = unknown ]; then
      verdict=UNKNOWN-TEXT
    elif [ "$tc" = halted ]; then
      verdict=LEFT-HALTED   # disconnect(0) stopped the core the session left running
    elif [ "$op" = session ] && [ "$tc" = flash ] && { [ "$fc" = adapter ] || [ "$holds" -eq 1 ]; }; then
      verdict=FLASH-BLAMED  # the session names the flash for a fault of the adapter
    elif [ "$tc" = flash ] && [ "$holds" -eq 1 ]; then
      verdict=FALSE-FLASH   # a flash claim about flash that holds what was asked
    elif [ "$tc" = flash ] && [ "$op" != verify ] && [ "$op" != blankcheck ] && [ "$op" != session ]; then
      verdict=FLASH-BLAMED  # program's own verify or an erase blamed the flash
    elif [ "$fc" = adapter ] && [ "$tc" = target ]; then
      verdict=TARGET-BLAMED
    elif [ "$kind" = none ] && [ "$tc" != flash ]; then
      verdict=UNEXPECTED
    else
      verdict=ok
    fi
  else
    verdict=CRASH
  fi
  # A Keil session whose download failed, or whose verify found a
  # difference, claims nothing of the flash.
  local download_failed=0
  case $text in
    "Error:Flash download error found!"* | "Error:Flash Erase error found!"* | "Verify Failed.") download_failed=1 ;;
  esac
  if [ "$op" = session ] && [ "$verdict" = ok ] && [ "$rc" -eq 1 ] && [ "$holds" -ne 1 ] && \
    [ "$download_failed" -eq 0 ]; then
    local expected
    expected=$(session_expected "$files" "$variant")
    if [ "$(session_damage "$dir/flash.bin" "$expected")" = outside ]; then
      # A Keil session that failed before its downloads were done left the
      # old content or part of the image, and said so; the others changed the
      # program outside the rewritten page.
      case $variant in k*) ;; *) verdict=OUTSIDE-PAGE ;; esac
    elif [ -n "$(session_unnamed "$dir/flash.bin" "$expected" "$dir/err.txt")" ]; then
      verdict=UNNAMED-CHANGE  # the flash changed where no message says so
    elif [ "$kind" = no-reply ]; then
      verdict=LEFT-BEHIND     # the link survived, the clean-up did not finish
    fi
  fi
  echo "$target.$op $variant $kind $trigger $rc $seconds $verdict ${text// /_}"
  [ "$keep" -eq 1 ] || rm -rf "$dir"
}

if [ "${1:-}" = --case ]; then
  shift
  run_case "$@"
  exit 0
fi

for f in "$bin/zuflash" "$bin/zusim" "$bin/lm3s_96k_algo.elf" "$bin/IMarlin.so" "$build/tests/marlin_session" \
  "$build/tests/keil_session" "$bin/vc7xx_icp_algo.FLM" "$bin/vz900_algo.FLM" \
  "$bin/tarvex-agdi.so" "$bin/ZuRDI.so" "$build/tests/keil_download" "$build/tests/rdi_session" \
  "$build/tests/agdi/target/LM3S_TEST.FLM"; do
  [ -e "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-faults.XXXXXX")
if [ "$keep" -eq 1 ]; then echo "work folder: $work"; else trap 'rm -rf "$work"' EXIT; fi

# Images: 4 KB of data whose last 256 bytes are 0xFF (so that flash read as
# 0xFF would pass for it); per target an old content to program over, a
# blank flash, and one with a few bytes set near its end.
python3 - "$work" $(for t in $targets; do echo "$t:$(target_flash_size "$t")"; done) <<'EOF'
import os, random, sys
work = sys.argv[1]
rnd = random.Random(13)
image = bytes(rnd.randrange(256) for _ in range(4096 - 256)) + b"\xff" * 256
old_head = bytes(rnd.randrange(256) for _ in range(8192))
with open(os.path.join(work, "image.bin"), "wb") as f:
    f.write(image)
for target_size in sys.argv[2:]:
    target, size = target_size.split(":")
    size = int(size)
    os.makedirs(os.path.join(work, target))
    blank = b"\xff" * size
    old = old_head + b"\xff" * (size - 8192)
    marked = size - 0x8000
    def put(name, data):
        with open(os.path.join(work, target, name), "wb") as f:
            f.write(data)
    put("program.good.before", old)
    put("program.nv.before", old)
    put("program.expected", image + old[4096:])
    put("verify.good.before", image + blank[4096:])
    put("verify.bad.before", image[:4092] + b"\x5a\xa5\x00\x01" + blank[4096:])
    put("erase.good.before", old)
    put("erase.expected", blank)
    put("blankcheck.good.before", blank)
    put("blankcheck.bad.before", blank[:marked] + b"\x12\x34\x56\x78" + blank[marked + 4:])
    put("blankcheck.expected", blank)
    # The debug session's program: 4 KB of data with a counter loop at 0x200
    # (movs r0,#0; five adds r0,#1; a branch back to the first add).
    loop = bytes([0x00, 0x20] + [0x01, 0x30] * 5 + [0xF9, 0xE7])
    program = bytearray(old_head[:4096]) + bytearray(b"\xff" * (size - 4096))
    program[0x200:0x200 + len(loop)] = loop
    for v in ("d0", "d1", "b0", "b1"):
        put("session.%s.before" % v, bytes(program))
    put("session.expected", bytes(program))
    # The Keil session's image: the same program with a vector table whose
    # reset handler is the loop, downloaded over the old content.
    kimage = bytearray(program[:4096])
    kimage[0:8] = bytes([0x00, 0x10, 0x00, 0x20, 0x01, 0x02, 0x00, 0x00])
    put("session.k.image", bytes(kimage))
    for v in ("k0", "k1"):
        put("session.%s.before" % v, old)
    put("session.k.expected", bytes(kimage) + old[4096:])
    # The IDE drivers: a download over the old content; a session over the image.
    for v in ("flm0", "flm1", "toolkit0"):
        put("keil.%s.before" % v, old)
    for v in ("s", "cache", "write", "cpu"):
        put("rdi.%s.before" % v, image + blank[4096:])
    put("rdi.expected", image + blank[4096:])
EOF

# Runs (target:op.variant) and the fault kinds of each target.
runs=()
declare -A kinds_of
for t in $targets; do
  if [ "$quick" -eq 1 ]; then
    case $t in
      lm3s) runs+=(lm3s:program.good lm3s:verify.bad lm3s:blankcheck.bad lm3s:keil.flm0 lm3s:rdi.s) ;;
      vc7128) runs+=(vc7128:program.good vc7128:session.d0 vc7128:session.b0 vc7128:session.k0) ;;
      rb3064) runs+=(rb3064:verify.bad rb3064:session.d1 rb3064:session.b1 rb3064:session.k1) ;;
    esac
  else
    for r in program.good verify.good verify.bad erase.good blankcheck.good blankcheck.bad; do runs+=("$t:$r"); done
    if is_marlin "$t"; then
      for v in d0 d1 b0 b1 k0 k1; do runs+=("$t:session.$v"); done
    fi
    [ "$t" = lm3s ] && runs+=(lm3s:keil.flm0 lm3s:keil.flm1 lm3s:keil.toolkit0 lm3s:rdi.s lm3s:program.nv)
  fi
  # The RDI session's variants beside the plain one (s), in both sets.
  [ "$t" = lm3s ] && runs+=(lm3s:rdi.cache lm3s:rdi.write lm3s:rdi.cpu)
  if is_jtag "$t"; then
    # shellcheck disable=SC2207
    runs=($(for r in "${runs[@]}"; do [[ $r == "$t:"* ]] || echo "$r"; done) $(jtag_runs "$t"))
  fi
  if is_marlin "$t" && [ "$quick" -eq 1 ]; then
    kinds_of[$t]="no-reply pull hang wait-storm"
  elif is_marlin "$t"; then
    kinds_of[$t]="no-reply pull hang wait-storm sticky-error"
  elif is_jtag "$t"; then
    kinds_of[$t]=$(jtag_kinds)
  elif [ "$quick" -eq 1 ]; then
    kinds_of[$t]="no-reply pull hang drop-out sticky-error killed"
  else
    kinds_of[$t]="no-reply short-reply pull hang drop-out wait-storm sticky-error never-halt killed"
  fi
  [ -n "$only_kinds" ] && kinds_of[$t]=$only_kinds
done

# Long WAIT storms (kind wait-storm:N, N WAITs from the trigger on, far beyond
# the adapter's 64 retries) while verify and blank check read the flash back:
# the accesses the adapter drops spoil readings, which are never a difference
# in flash that holds the image. On the LM3S verify and blank-check runs (not
# in the reduced set), with triggers of their own over the read-back; with
# --kinds, name them there (they then strike every run).
long_storms="wait-storm:1000 wait-storm:5000 wait-storm:20000"
storm_fractions="0.1 0.2 0.3 0.4 0.5 0.55 0.6 0.65 0.7 0.75 0.8 0.85 0.9 0.93 0.96 0.99"
if [ "$quick" -eq 1 ] || [ -n "$only_kinds" ]; then long_storms=""; fi

# WAIT storms beyond the adapter's retries on the main road over SWD, where
# nothing reads the flash back after the writes: program without verify, the
# Keil download with the driver's verify off (and on), and the RDI session's
# reads. Each run must end in success with the flash (or bytes) claimed, or
# fail; the storms strike at the storm points over the whole run.
declare -A main_road_storms
main_road_storms[lm3s:program.nv]="wait-storm:200 wait-storm:1000 wait-storm:5000 wait-storm:20000"
main_road_storms[lm3s:keil.flm0]="wait-storm:100 wait-storm:300 wait-storm:1000 wait-storm:5000 wait-storm:20000"
main_road_storms[lm3s:keil.flm1]=${main_road_storms[lm3s:keil.flm0]}
main_road_storms[lm3s:rdi.s]="wait-storm:1000 wait-storm:5000 wait-storm:20000"
# The JTAG targets' program without verify under the same storms.
for t in lm3sjtag olimex; do main_road_storms[$t:program.nv]=${main_road_storms[lm3s:program.nv]}; done
if [ "$quick" -eq 1 ] || [ -n "$only_kinds" ]; then main_road_storms=(); fi

# Baselines: each run without a fault, for its transfer count and wall time.
declare -A total commands wall
for tr in "${runs[@]}"; do
  t=${tr%%:*} r=${tr#*:}
  line=$("$0" "$build" --case "$work" "$t" "${r%.*}" "${r#*.}" none 0)
  echo "$line" >>"$work/results.txt"
  wall[$tr]=$(echo "$line" | awk '{ print $6 }')
  dir=$(mktemp -d "$work/base.XXXXXX")
  cp "$work/$t/$r.before" "$dir/flash.bin"
  "$bin/zusim" --socket "$dir/s.sock" --chip "$(target_chip "$t")" --flash-file "$dir/flash.bin" \
    --stats "$dir/stats.json" >"$dir/zusim.out" 2>&1 &
  sim=$!
  for _ in $(seq 100); do grep -q '^ready$' "$dir/zusim.out" 2>/dev/null && break; sleep 0.05; done
  read -r -a args <<<"$(tool_command "$work" "$t" "${r%.*}" "${r#*.}")"
  TARVEX_SIM=$dir/s.sock HOME=$dir "${args[@]}" >/dev/null 2>&1 || true
  kill "$sim"
  wait "$sim" 2>/dev/null || true
  # The faults count bulk transfers, with the Mar-Lin adapter HID reports.
  stat_of() { sed -n "s/.*\"$1\": \([0-9]*\).*/\1/p" "$dir/stats.json" | head -n 1; }
  b_out=$(stat_of bulk_out) b_in=$(stat_of bulk_in) r_out=$(stat_of reports_out) r_in=$(stat_of reports_in)
  f_req=$(stat_of requests)  # the FTDI chip's write and read requests
  total[$tr]=$((${b_out:-0} + ${b_in:-0} + ${r_out:-0} + ${r_in:-0} + ${f_req:-0}))
  # A lost reply counts the Mar-Lin adapter's command reports only.
  commands[$tr]=${total[$tr]}
  is_marlin "$t" && commands[$tr]=${r_in:-0}
  rm -rf "$dir"
done

# The session end of each session run: its adapter's commands (for a lost
# reply) and reports (for pull and hang) before and after the clean-up, from
# the session tool stopped right before and right after it.
declare -A end_commands end_reports
session_counts() {
  local tr=$1 stop=$2
  local t=${tr%%:*} r=${tr#*:} d
  d=$(mktemp -d "$work/end.XXXXXX")
  cp "$work/$t/$r.before" "$d/flash.bin"
  "$bin/zusim" --socket "$d/s.sock" --chip "$(target_chip "$t")" --flash-file "$d/flash.bin" \
    --stats "$d/stats.json" >"$d/zusim.out" 2>&1 &
  local sim=$!
  for _ in $(seq 100); do grep -q '^ready$' "$d/zusim.out" 2>/dev/null && break; sleep 0.05; done
  local a
  read -r -a a <<<"$(tool_command "$work" "$t" "${r%.*}" "${r#*.}")"
  SESSION_STOP=$stop TARVEX_SIM=$d/s.sock HOME=$d "${a[@]}" >/dev/null 2>&1 || true
  kill "$sim"
  wait "$sim" 2>/dev/null || true
  local ri ro
  ri=$(sed -n 's/.*"reports_in": \([0-9]*\).*/\1/p' "$d/stats.json" | head -n 1)
  ro=$(sed -n 's/.*"reports_out": \([0-9]*\).*/\1/p' "$d/stats.json" | head -n 1)
  echo "${ri:-0} $((${ri:-0} + ${ro:-0}))"
  rm -rf "$d"
}
for tr in "${runs[@]}"; do
  case $tr in *:session.*) ;; *) continue ;; esac
  read -r c0 r0 <<<"$(session_counts "$tr" before)"
  read -r c1 r1 <<<"$(session_counts "$tr" after)"
  end_commands[$tr]="$c0 $c1"
  end_reports[$tr]="$r0 $r1"
done

# Trigger points: the first transfers (connect, algorithm load) and fractions
# of the whole run (erase, program, verify, disconnect).
if [ "$quick" -eq 1 ]; then
  fractions="0.02 0.5 0.97"
  early="10"
  marlin_fractions="0.3 0.7"
  marlin_early=""
else
  fractions="0.005 0.02 0.05 0.1 0.2 0.35 0.5 0.65 0.8 0.9 0.97 0.995"
  early="0 3 10 25 60"
  marlin_fractions=$fractions
  marlin_early=$early
fi

for tr in "${runs[@]}"; do
  t=${tr%%:*}
  f_list=$fractions e_list=$early
  if is_marlin "$t"; then f_list=$marlin_fractions e_list=$marlin_early; fi
  kinds=${kinds_of[$t]}
  case $tr in lm3s:verify.* | lm3s:blankcheck.*) kinds="$kinds $long_storms" ;; esac
  case $tr in lm3sjtag:verify.* | lm3sjtag:blankcheck.* | olimex:verify.* | olimex:blankcheck.*)
    kinds="$kinds $long_storms" ;;
  esac
  kinds="$kinds ${main_road_storms[$tr]:-}"
  for kind in $kinds; do
    n=${total[$tr]:-0}
    [ "$kind" = no-reply ] && n=${commands[$tr]:-0}
    if [ "$kind" = killed ]; then
      for f in $f_list; do
        awk -v w="${wall[$tr]}" -v f="$f" 'BEGIN { printf "%.3f\n", w * f }'
      done | sort -un | sed "s/^/$tr $kind /"
    elif [[ $kind == wait-storm:* ]]; then
      for f in $storm_fractions; do awk -v n="$n" -v f="$f" 'BEGIN { printf "%d\n", n * f }'; done |
        sort -un | sed "s/^/$tr $kind /"
    else
      { for e in $e_list; do echo "$e"; done
        for f in $f_list; do awk -v n="$n" -v f="$f" 'BEGIN { printf "%d\n", n * f }'; done
        # A session's end: every report or command of its clean-up (three in
        # the reduced set), for the adapter's faults.
        if [ -n "${end_reports[$tr]:-}" ] && [ "$(fault_class "$kind")" = adapter ]; then
          read -r from to <<<"${end_reports[$tr]}"
          [ "$kind" = no-reply ] && read -r from to <<<"${end_commands[$tr]}"
          if [ "$quick" -eq 1 ]; then
            echo "$((from + 1)) $(((from + to) / 2)) $((to - 2))" | tr ' ' '\n'
          else
            [ "$to" -gt "$from" ] && seq "$from" $((to - 1))
          fi
        fi; } |
        sort -un | sed "s/^/$tr $kind /"
    fi
  done
done >"$work/cases.txt"

echo "baselines (transfers, seconds):"
for tr in "${runs[@]}"; do printf "  %-24s %8s %8s\n" "$tr" "${total[$tr]}" "${wall[$tr]}"; done
echo "$(wc -l <"$work/cases.txt") runs, $jobs at a time"

started=$(date +%s)
while read -r tr kind trigger; do
  t=${tr%%:*} r=${tr#*:}
  printf '%s\n' "$work $t ${r%.*} ${r#*.} $kind $trigger"
done <"$work/cases.txt" |
  xargs -P "$jobs" -L 1 "$0" "$build" --case >>"$work/results.txt" 2>>"$work/stderr.txt"
finished=$(date +%s)

bad=$(awk '$7 != "ok"' "$work/results.txt")
if [ -n "$bad" ]; then
  echo "runs that break the rule (target.op variant fault trigger exit seconds verdict text):"
  echo "$bad"
fi
echo
printf "%-24s %-16s %5s %6s %6s %6s %8s %8s  %s\n" operation fault runs exit0 exit1 broken "max s" "mean s" "error texts"
awk '
  { key = $1 "." $2 " " $3
    runs[key]++; secs[key] += $6; if ($6 > maxs[key]) maxs[key] = $6
    if ($5 == 0) ok0[key]++; else if ($5 == 1) fail1[key]++
    if ($7 != "ok") bad[key]++
    if ($5 == 1) {
      t = $8; gsub("_", " ", t)
      if (!((key, t) in count)) list[key] = list[key] (list[key] == "" ? "" : "; ") t
      count[key, t]++
    } }
  END {
    for (k in runs) {
      split(k, p, " "); s = list[k]; n = split(s, ts, "; "); out = ""
      for (i = 1; i <= n; i++) out = out (i > 1 ? "; " : "") ts[i] " x" count[k, ts[i]]
      printf "%-24s %-16s %5d %6d %6d %6d %8.2f %8.2f  %s\n", p[1], p[2], runs[k], ok0[k], fail1[k], bad[k], maxs[k], secs[k] / runs[k], out
    }
  }' "$work/results.txt" | sort
awk '{ n++; if ($7 != "ok") b++ } END { printf "\n%d runs, %d break the rule\n", n, b }' "$work/results.txt"
echo "matrix wall time: $((finished - started)) s"
[ -z "$bad" ]
