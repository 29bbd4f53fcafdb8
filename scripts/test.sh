#!/usr/bin/env bash
# Builds everything and runs every test: the whole build, then the core (link, model,
# tools) again under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz
# target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== build and test" >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

echo "== core under AddressSanitizer and UndefinedBehaviorSanitizer" >&2
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRENIX_SANITIZE=ON \
    -DTAVRENIX_BUILD_GUI=OFF -DTAVRENIX_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900

if [[ -f fuzz/CMakeLists.txt ]]; then
    echo "== fuzz the image decodings" >&2
    CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRENIX_FUZZ=ON \
        -DTAVRENIX_BUILD_GUI=OFF -DTAVRENIX_BUILD_BENCH=OFF >/dev/null
    cmake --build build-fuzz -j "$jobs" --target fuzz_decode
    # A failing input lands in build-fuzz/artifacts/ (not in the checkout), and the whole
    # report is shown, the sanitizer's stack with it; a clean run shows its last lines.
    mkdir -p build-fuzz/corpus build-fuzz/artifacts
    report=build-fuzz/fuzz-report.txt
    if ! build-fuzz/fuzz/fuzz_decode -max_total_time="${FUZZ_SECONDS:-60}" -rss_limit_mb=2048 \
        -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus fuzz/seeds >"$report" 2>&1; then
        cat "$report" >&2
        echo "fuzz: failed; the input that failed is in build-fuzz/artifacts/, the report in $report" >&2
        exit 1
    fi
    tail -n 3 "$report"
fi
