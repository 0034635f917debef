#!/usr/bin/env bash
# Runs the metrics batch readers under libFuzzer (clang), seeded with the
# containers of the Python encoder. Usage: scripts/fuzz-metrics.sh [seconds] [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed"; exit 1; }
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined >/dev/null
cmake --build "$build" -j 4 --target metrics_batch_fuzzer
corpus="$build/metrics-corpus"
mkdir -p "$corpus"
/usr/bin/python3 - "$corpus" <<'PY'
import json, subprocess, sys
out = subprocess.run(["/usr/bin/python3", "tests/metrics/metrics_batch_tool.py", "cases"], check=True,
                     capture_output=True, text=True).stdout
for i, line in enumerate(out.splitlines()):
    open(f"{sys.argv[1]}/case{i}", "wb").write(bytes.fromhex(json.loads(line)["hex"]))
PY
"$build/tests/metrics/metrics_batch_fuzzer" -max_total_time="$seconds" -max_len=4096 "$corpus"
