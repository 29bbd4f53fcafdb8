#!/usr/bin/env bash
# Builds everything and runs every test: the whole build, then the core (link, model,
# tools) again under AddressSanitizer and UndefinedBehaviorSanitizer, the core's tests that
# cross threads under ThreadSanitizer, then the fuzz target for a bounded time.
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

echo "== the core's threads under ThreadSanitizer" >&2
# The screens run a read on a thread of their own beside the model's and raise the link's
# interrupt from theirs: the tests that do the same, built alone. A report fails the test
# (the sanitizer's exit code).
tsan_tests=(model_test_read_thread link_test_thread_guard link_test_field_line link_test_bus_scan)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRENIX_TSAN=ON \
    -DTAVRENIX_BUILD_GUI=OFF -DTAVRENIX_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}"
TSAN_OPTIONS=second_deadlock_stack=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 \
    -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$"

if [[ -f fuzz/CMakeLists.txt ]]; then
    echo "== fuzz the image decodings" >&2
    CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRENIX_FUZZ=ON \
        -DTAVRENIX_BUILD_GUI=OFF -DTAVRENIX_BUILD_BENCH=OFF >/dev/null
    cmake --build build-fuzz -j "$jobs" --target fuzz_decode fuzz_partial_file
    # A failing input lands in build-fuzz/artifacts/ (not in the checkout), and the whole
    # report is shown, the sanitizer's stack with it; a clean run shows its last lines.
    # The targets keep one model (and its strings) from run to run, so libFuzzer would take
    # nearly every run for a leak and run it again under the leak checker: leaks are the
    # sanitizer step's above. Features are edges, not hit counts: with counts, every full
    # journal's loops made it new, and the corpus filled with the slowest inputs. Each
    # allocation keeps a short stack (a fifth of the run went into taking long ones); run a
    # failing input again by hand for the whole stacks. A full journal's run costs as much as
    # a few dozen ordinary ones, so the power schedule gives the quick inputs more of the runs.
    mkdir -p build-fuzz/corpus build-fuzz/corpus-partial build-fuzz/artifacts
    report=build-fuzz/fuzz-report.txt
    fuzz_options=(-rss_limit_mb=2048 -detect_leaks=0 -use_counters=0 -entropic_scale_per_exec_time=1
                  -artifact_prefix=build-fuzz/artifacts/)
    seconds=${FUZZ_SECONDS:-60}
    export ASAN_OPTIONS=malloc_context_size=4
    if ! { build-fuzz/fuzz/fuzz_decode -max_total_time="$seconds" "${fuzz_options[@]}" \
            build-fuzz/corpus fuzz/corpus fuzz/seeds &&
            build-fuzz/fuzz/fuzz_partial_file -max_total_time=$((seconds / 6 + 1)) "${fuzz_options[@]}" \
                build-fuzz/corpus-partial fuzz/corpus-partial; } >"$report" 2>&1; then
        cat "$report" >&2
        echo "fuzz: failed; the input that failed is in build-fuzz/artifacts/, the report in $report" >&2
        exit 1
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE' "$report"
    # The speed, for whoever reads the log; it varies with the machine, so nothing fails on it.
    awk 'BEGIN { split("fuzz_decode fuzz_partial_file", target) }
         /^Done [0-9]+ runs in [0-9]+ second/ {
             seconds = $5 > 0 ? $5 : 1
             printf "%s: %d runs in %d s, %d runs/s\n", target[++n], $2, $5, $2 / seconds
         }' "$report"
fi
