#!/usr/bin/env bash
# Runs the metrics batch readers under libFuzzer (clang), seeded with the
# containers of the Python encoder (tests/metrics/metrics_batch_tool.py).
#
#   scripts/fuzz-metrics.sh [seconds] [build-folder] [libFuzzer flags...]
#   scripts/fuzz-metrics.sh 300
#   scripts/fuzz-metrics.sh 180 build-fuzz -len_control=0
#   scripts/fuzz-metrics.sh 180 build-fuzz -use_value_profile=1
#
# Needs clang++ and the libFuzzer runtime (Debian: clang, libclang-rt-14-dev);
# when they are missing it installs them through `install-deps.sh --fuzz`.
# The build folder (default build-fuzz) is configured with clang and holds
# only the fuzz target; everything under it, the corpus included, is
# scratch: delete it when done (FUZZ_CLEAN=1 does so at the end).
# A finding is written to <build-folder>/artifacts/ and ends the run with
# libFuzzer's exit status; replay it with
#   <build-folder>/stage/bin/metrics_batch_fuzzer <file>
# and keep it as a case of tests/metrics/metrics_parser_test.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
shift $(($# < 2 ? $# : 2))

runtime() { clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null; }
if ! command -v clang++ >/dev/null || [[ ! -f "$(runtime)" ]]; then
  scripts/install-deps.sh --fuzz
fi

# Every object is instrumented for coverage (fuzzer-no-link), so libFuzzer
# sees inside the readers; only the fuzz target links the fuzzer's main.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSANITIZE=address,undefined,fuzzer-no-link -DZUR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j 3 --target metrics_batch_fuzzer

corpus="$build/metrics-corpus"
mkdir -p "$corpus" "$build/artifacts"
/usr/bin/python3 - "$corpus" <<'PY'
import json, subprocess, sys
out = subprocess.run(["/usr/bin/python3", "tests/metrics/metrics_batch_tool.py", "cases"], check=True,
                     capture_output=True, text=True).stdout
for i, line in enumerate(out.splitlines()):
    open(f"{sys.argv[1]}/case{i}", "wb").write(bytes.fromhex(json.loads(line)["hex"]))
PY

status=0
"$build/stage/bin/metrics_batch_fuzzer" -max_total_time="$seconds" -max_len=4096 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$@" "$corpus" || status=$?
if [[ "${FUZZ_CLEAN:-0}" == 1 && $status -eq 0 ]]; then rm -rf "$build"; fi
exit $status
