#!/usr/bin/env bash
# Runs the readers of outside bytes under libFuzzer (clang, ASan, UBSan).
#
#   scripts/fuzz.sh --list                      the targets
#   scripts/fuzz.sh [target|all] [seconds] [libFuzzer flags...]
#   scripts/fuzz.sh transfer 300
#   scripts/fuzz.sh all 1800 -use_value_profile=1
#   FUZZ_RUNS=10000000 scripts/fuzz.sh all 1800   (whichever ends first)
#
# Defaults: all targets, 60 seconds each. Settings: FUZZ_BUILD (the build
# folder, default build-fuzz), FUZZ_RUNS (-runs=N), FUZZ_JOBS (build jobs,
# default 3), FUZZ_CLEAN=1 (delete the folder after a run without findings).
#
# Needs clang++ and the libFuzzer runtime (Debian: clang, libclang-rt-14-dev);
# when they are missing it installs them through `install-deps.sh --fuzz`.
# The build folder is configured with clang and builds only the fuzz
# targets; everything under it, the corpora included, is scratch: delete it
# when done. Each corpus starts from the target's seeds (`<target>_fuzzer
# --write-seeds=<dir>`, made with the builders the tests use) plus the files
# under tests/fuzz/seeds/<target>/. A finding is written to
# <build>/artifacts/<target>/ and ends that target's run with libFuzzer's
# exit status (the other targets still run); replay it with
#   <build>/stage/bin/<target>_fuzzer <file>
# and keep it as a case of the reader's own test file.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(metrics_batch peer_link transfer ipc data_files set_files csv_tables http_targets)
describe() {
  case $1 in
    metrics_batch) echo "metrics batch containers (CNTX) into both stores, block walk, counting" ;;
    peer_link) echo "peer-link messages from the aggregator: received blocks, the TCP channel's stream, command texts, DATA_SCHEMA type systems" ;;
    transfer) echo "transfer fragments through the receiver's reassembly; acknowledgements and NACKs as the sender reads them" ;;
    ipc) echo "local IPC datagrams as the IPC manager reads them, and the shared pages an attached producer rewrites" ;;
    data_files) echo "data files and pages of the offline tools: validation walk, packed pages and index, rewrite, split" ;;
    set_files) echo "set files (.fset, .cset, .xcset), INI files (the plain-function reader, the INI library), metadata collection, level-label and saved metadata files" ;;
    csv_tables) echo "CSV tables of the CSV-ingestion plug-in: the event type from header and first row, the rows of a pass" ;;
    http_targets) echo "HTTP targets and queries through the router and the exporter's data routes; the row-filter query language" ;;
  esac
}

if [[ "${1:-}" == "--list" ]]; then
  for t in "${targets[@]}"; do printf '%-14s %s\n' "$t" "$(describe "$t")"; done
  exit 0
fi
which=${1:-all}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
build=${FUZZ_BUILD:-build-fuzz}
if [[ "$which" == all ]]; then
  selected=("${targets[@]}")
else
  [[ -n "$(describe "$which")" ]] || { echo "unknown target '$which' (scripts/fuzz.sh --list)" >&2; exit 2; }
  selected=("$which")
fi
extra=()
[[ -n "${FUZZ_RUNS:-}" ]] && extra+=("-runs=$FUZZ_RUNS")

runtime() { clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null; }
if ! command -v clang++ >/dev/null || [[ ! -f "$(runtime)" ]]; then
  scripts/install-deps.sh --fuzz
fi

# Every object is instrumented for coverage (fuzzer-no-link), so libFuzzer
# sees inside the readers; only the fuzz targets link the fuzzer's main.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSANITIZE=address,undefined,fuzzer-no-link -DZUR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-3}" --target "${selected[@]/%/_fuzzer}"

seed() {
  local t=$1 corpus=$2
  if [[ $t == metrics_batch ]]; then
    /usr/bin/python3 - "$corpus" <<'PY'
import json, subprocess, sys
out = subprocess.run(["/usr/bin/python3", "tests/metrics/metrics_batch_tool.py", "cases"], check=True,
                     capture_output=True, text=True).stdout
for i, line in enumerate(out.splitlines()):
    open(f"{sys.argv[1]}/case{i}", "wb").write(bytes.fromhex(json.loads(line)["hex"]))
PY
  else
    "$build/stage/bin/${t}_fuzzer" --write-seeds="$corpus"
  fi
  if [[ -d tests/fuzz/seeds/$t ]]; then cp -r tests/fuzz/seeds/$t/. "$corpus/"; fi
}

status=0
for t in "${selected[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus" "$build/artifacts/$t"
  seed "$t" "$corpus"
  echo "== $t: $(describe "$t")"
  "$build/stage/bin/${t}_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=25 \
    -artifact_prefix="$build/artifacts/$t/" -print_final_stats=1 "${extra[@]}" "$@" "$corpus" || status=$?
done
if [[ "${FUZZ_CLEAN:-0}" == 1 && $status -eq 0 ]]; then rm -rf "$build"; fi
exit $status
