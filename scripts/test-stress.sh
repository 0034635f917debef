#!/usr/bin/env bash
# Runs the whole test suite of an existing build repeatedly, twice as many
# tests at once as there are cores, while a full compile of the project
# keeps every core busy: a test that fails once in such a run is a fault.
#
# Usage: scripts/test-stress.sh [build-folder]
# Settings: STRESS_REPEAT (default 5) runs of every test, stopping at the
# first failure; STRESS_LOAD=none runs without the background compile.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
repeat=${STRESS_REPEAT:-5}
load=${STRESS_LOAD:-build}
jobs=$((2 * $(nproc)))

[[ -f "$build/CTestTestfile.cmake" ]] || { echo "test-stress: no build in '$build'; run make build first" >&2; exit 2; }

load_dir=""
load_pid=""
stop_load() {
  if [[ -n "$load_pid" ]]; then
    kill -- "-$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
  fi
  # Last in the exit trap: its status would become the script's.
  if [[ -n "$load_dir" ]]; then rm -rf "$load_dir"; fi
}
trap stop_load EXIT

if [[ "$load" == "build" ]]; then
  # A compile from scratch, without the compiler cache, over and over until
  # the tests are done; in a process group of its own so that it all stops.
  load_dir=$(mktemp -d "${TMPDIR:-/tmp}/telvane-stress-load.XXXXXX")
  set -m
  (
    export CCACHE_DISABLE=1
    while :; do
      rm -rf "$load_dir/b"
      cmake -S . -B "$load_dir/b" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUR_BUILD_TESTS=ON \
        >/dev/null 2>&1 || exit 0
      cmake --build "$load_dir/b" -j "$(nproc)" >/dev/null 2>&1 || true
    done
  ) &
  load_pid=$!
  set +m
  echo "test-stress: background compile started (pid $load_pid)"
fi

echo "test-stress: ${repeat} runs of every test, ${jobs} at once"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 --repeat "until-fail:${repeat}"
