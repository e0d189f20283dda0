# Sourced by the demo and the benchmark: one zusim for the script's lifetime.
#   zusim_start BIN_DIR ARGS...   starts it on a socket in a fresh folder ($zusim_work),
#                                 exports TARVEX_SIM, waits for "ready" (10 s at most)
#   zusim_stop                    ends it (it writes its statistics file on the way out)
# The folder and a still running zusim are cleaned up when the script exits.
zusim_work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-zusim.XXXXXX")
zusim_pid=""

zusim_stop() {
  if [ -n "$zusim_pid" ]; then
    kill "$zusim_pid" 2>/dev/null || true
    wait "$zusim_pid" 2>/dev/null || true
    zusim_pid=""
  fi
}

zusim_cleanup() {
  zusim_stop
  rm -rf "$zusim_work"
}
trap zusim_cleanup EXIT
trap 'exit 130' INT TERM

zusim_start() {
  local bin=$1
  shift
  export TARVEX_SIM="$zusim_work/zusim.sock"
  "$bin/zusim" --socket "$TARVEX_SIM" "$@" >"$zusim_work/zusim.out" 2>&1 &
  zusim_pid=$!
  for _ in $(seq 100); do
    grep -q '^ready$' "$zusim_work/zusim.out" 2>/dev/null && return 0
    kill -0 "$zusim_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "zusim did not start:" >&2
  cat "$zusim_work/zusim.out" >&2
  return 1
}
