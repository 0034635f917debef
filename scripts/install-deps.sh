#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Idempotent: does nothing (no network) when everything is already there.
# With --fuzz: only clang and the libFuzzer runtime, for scripts/fuzz.sh
# (not needed by the build or the tests).
set -euo pipefail

if [[ "${1:-}" == "--fuzz" ]]; then
  packages=(clang libclang-rt-14-dev)
else
  packages=(
  build-essential cmake ninja-build ccache lld pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-all-dev libboost-url1.81-dev
  nlohmann-json3-dev rapidjson-dev libmsgpuck-dev
  libssl-dev libev-dev libsnappy-dev zlib1g-dev libinih-dev
  libcurl4-openssl-dev libibverbs-dev libibumad-dev libibmad-dev libucx-dev
  openssl python3 python3-snappy python3-msgpack jq curl gzip tar wrk prometheus python3-prometheus-client
  influxdb tshark
  chromium chromium-driver fonts-dejavu-core
  )
  # node and npm fetch and test the metrics page's chart libraries; a node
  # that already carries its own npm is kept.
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
