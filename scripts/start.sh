#!/usr/bin/env bash
# Builds Tavrenix, starts the device simulator on a pseudo-terminal with the sample
# image, and starts the tool with that port in its list: pick the port that starts with
# "(/dev/pts/", press "Подключено", then open "Журнал событий" and press "Получить".
# Arguments go to the tool. TAVRENIX_BUILD_DIR picks another build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${TAVRENIX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavrenix tavrenix-sim tavrenix-make-sample tavrenix-cli

sample="$build/sample.img"
"$build"/tools/sample/tavrenix-make-sample "$sample"

portfile=$(mktemp)
"$build"/tools/sim/tavrenix-sim --image "$sample" >"$portfile" &
sim=$!
trap 'kill $sim 2>/dev/null; rm -f "$portfile"' EXIT
for _ in $(seq 50); do
    [[ -s "$portfile" ]] && break
    sleep 0.1
done
port=$(head -n 1 "$portfile")
[[ -n "$port" ]] || { echo "start: the simulator reported no port" >&2; exit 1; }
echo "Simulated device on $port (address 1, any line settings)" >&2

TAVRENIX_PORTS="$port" "$build"/src/shell/tavrenix "$@"
