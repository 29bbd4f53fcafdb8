#!/usr/bin/env bash
# Measures the device link: the whole image through a pseudo-terminal against the device
# simulator, the same 20,096 write/read pairs by a libmodbus client, and a read paced at
# 115,200 bit/s against its line time. Extra arguments go to the benchmark
# (--rounds N, --chunks N). Figures are only comparable on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRENIX_BUILD_GUI=OFF >/dev/null
cmake --build build-bench --target bench_link
build-bench/bench/link/bench_link "$@"
