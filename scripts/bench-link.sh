#!/usr/bin/env bash
# Measures the device link: the whole image through a pseudo-terminal against the device
# simulator, the same 20,096 write/read pairs by a libmodbus client, our read with the frame
# trace on and off in turns and on a line that echoes every request, and a read paced at
# 115,200 bit/s against its line time. Wall time and the client's processor time per chunk. Extra arguments go to the benchmark
# (--rounds N, --chunks N, --cpu-latency-hold off, --cpus all). Figures are only comparable on an
# otherwise idle machine.
# While it runs, the benchmark holds /dev/cpu_dma_latency open with 0 written to it (the
# kernel's CPU latency request, as cyclictest does): idle CPUs then poll instead of halting.
# Each exchange wakes the simulator and then the client; in a virtual machine a halted CPU
# takes tens of microseconds to wake, more than the link's own work, and would measure the
# hypervisor rather than the link. Both clients run under the same hold. It needs root; the
# first line of the output says whether it was in force. The hold ends with the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRENIX_BUILD_GUI=OFF >/dev/null
cmake --build build-bench --target bench_link
build-bench/bench/link/bench_link "$@"
