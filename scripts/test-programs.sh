#!/usr/bin/env bash
# Runs every test program of a build once whole, as a maintainer runs the
# tests of one file (cd <build>/tests/<folder> && ./<program>), its tests
# in a shuffled order; ctest runs each test in a process of its own, so a
# test that needs what an earlier one of its program left behind, or that
# fails after another one, shows only here.
#
# Usage: scripts/test-programs.sh [build-folder] [seed]
# The seed (1 to 99999; by default a new one, printed) is gtest's
# --gtest_random_seed: the same seed gives the same orders again.
# Settings: PROGRAM_JOBS (default: the number of cores) programs at once,
# PROGRAM_TIMEOUT (default 300) seconds for each.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seed=${2:-$((RANDOM % 99999 + 1))}
[[ -f "$build/CTestTestfile.cmake" ]] || { echo "test-programs: no build in '$build'; run make build first" >&2; exit 2; }
[[ "$seed" =~ ^[0-9]+$ ]] && ((seed >= 1 && seed <= 99999)) ||
  { echo "test-programs: the seed is a number from 1 to 99999, not '$seed'" >&2; exit 2; }

# The GoogleTest programs that ctest knows, each once.
mapfile -t programs < <(ctest --test-dir "$build" --show-only=json-v1 | /usr/bin/python3 -c '
import json, sys
seen = set()
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    if len(command) > 1 and any(a.startswith("--gtest_filter=") for a in command[1:]):
        seen.add(command[0])
for program in sorted(seen):
    print(program)
')
((${#programs[@]} > 0)) || { echo "test-programs: '$build' has no test programs" >&2; exit 2; }

# shellcheck source=lib/programs.sh
source scripts/lib/programs.sh
programs_label=programs
programs_logs=$(mktemp -d "${TMPDIR:-/tmp}/telvane-programs.XXXXXX")
programs_timeout=${PROGRAM_TIMEOUT:-300}
trap 'rm -rf "$programs_logs"' EXIT

echo "programs: ${#programs[@]} programs whole, shuffled with --gtest_random_seed=$seed"
slots=${PROGRAM_JOBS:-$(nproc)}
for i in "${!programs[@]}"; do
  programs_wait_slot "$slots"
  p=${programs[$i]}
  programs_run "$i" "$(basename "$p")" "$(dirname "$p")" "$p" --gtest_shuffle \
    "--gtest_random_seed=$seed" &
done
wait
programs_report "${#programs[@]}"
