#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
# Parallel jobs (build and tests): TARVEX_JOBS, default all cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TARVEX_JOBS:-$(nproc)}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
cd "$root/build"
ctest --output-on-failure --parallel "$jobs" --timeout 300
