#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build (configured with clang and
# -DTARVEX_FUZZ=ON) for a bounded time, a few at a time, nice'd.
#   scripts/fuzz.sh BUILD_DIR SECONDS [JOBS] [TARGET...]
# New inputs go to a scratch corpus, never into fuzz/corpus; crash, leak and
# time-out inputs land in BUILD_DIR/fuzz/findings. Prints runs and executions
# per target; exits 1 when any target found something. FUZZ_FLAGS adds libFuzzer
# flags (e.g. "-fork=1 -ignore_crashes=1" to go on past a finding).
set -uo pipefail
build=${1:?build folder}
seconds=${2:?seconds per target}
jobs=${3:-4}
shift 3 2>/dev/null || shift $#
list="$build/fuzz/targets.txt"
[ -f "$list" ] || { echo "no $list: configure with -DTARVEX_FUZZ=ON" >&2; exit 1; }
findings="$build/fuzz/findings"
logs="$build/fuzz/logs"
mkdir -p "$findings" "$logs"
# The targets write their input to a file each run: keep those in memory when possible.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

run_one() {
  local name=$1; shift
  local exe="$build/fuzz/${name}_fuzz"
  mkdir -p "$work/$name"
  # Inputs no larger than the readers' files in practice; slow inputs count as findings.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    nice -n 10 "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$findings/$name-" ${FUZZ_FLAGS:-} "$work/$name" "$@" \
    </dev/null >"$logs/$name.log" 2>&1
  local rc=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log" | tail -1)
  printf '%-16s exit %-3s executions %s\n' "$name" "$rc" "${runs:-?}"
  return $rc
}

pids=()
names=()
status=0
while read -r name dirs; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  # shellcheck disable=SC2086
  run_one "$name" $dirs &
  pids+=($!)
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || status=1; done
done <"$list"
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || status=1; done
# wait -n already reaped some; a finding leaves an artifact either way.
if compgen -G "$findings/*" >/dev/null; then
  echo "findings in $findings:"
  ls -1 "$findings" | sed 's/-[0-9a-f]*$//' | sort | uniq -c
  status=1
fi
exit $status
