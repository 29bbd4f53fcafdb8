#!/usr/bin/env bash
# Makes every picture the README shows: starts the screenshot tool (tools/screenshots, the
# application as the program runs it) under a virtual X server with a window manager (so
# that the windows are maximised and framed as on a desktop) at 1920x1200, 1366x768 and
# 1280x1024, connected to the device simulator serving the sample image, and saves a
# picture of each screen (main, journal with the journal fetched, configuration) into
# docs/screenshots/, and at 1920x1200 also the configuration with the fullest block
# selected (config-blocks.png) and the whole screen while "Получить" reads the image from a
# second simulator that answers at the line time of 19,200 bit/s, the journal in the table
# behind the progress window offering "Остановить" (read-progress.png); at every size the
# journal's analysis view (analysis-SIZE.png). At 1920x1200, too, the tour turns the archive on
# with a small archive of its own (tools/sample/tavrenix-make-archive: one device over three
# visits, one gap, a renamed signal) and takes the archived journal at its gap row
# (journal-archive.png), the analysis timeline with the gap's band (analysis-archive.png)
# and the configuration diff between the device's versions (config-diff.png); and it reads a
# third simulator that logs an event every two seconds by itself, turns "Следить" on and takes
# the journal screen once a new event has joined the table, its row marked (journal-watch.png).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --shots

build=${TAVRENIX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavrenix-screenshots tavrenix-sim tavrenix-make-sample \
    tavrenix-make-archive

work=$(mktemp -d)
sims=()
cleanup() {
    for sim in "${sims[@]}"; do
        kill "$sim" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Starts a simulator serving the sample with the options after the first and sets the
# variable the first names to its port (not in a subshell: cleanup must know the process).
start_simulator() {
    local name=$1 out="$work/port-${#sims[@]}"
    shift
    "$build"/tools/sim/tavrenix-sim --image "$work/sample.img" "$@" >"$out" &
    sims+=($!)
    for _ in $(seq 50); do
        [[ -s "$out" ]] && break
        sleep 0.1
    done
    [[ -s "$out" ]] || { echo "screenshots: the simulator reported no port" >&2; exit 1; }
    printf -v "$name" '%s' "$(head -n 1 "$out")"
}

"$build"/tools/sample/tavrenix-make-sample "$work/sample.img"
"$build"/tools/sample/tavrenix-make-archive "$work/archive.sqlite"
start_simulator port
start_simulator paced --pace 19200
start_simulator live --live-events 2

mkdir -p docs/screenshots
# A settings and data folder of its own: the ports and gateways remembered on this machine
# would otherwise stand in the list, and the tour connects to the last entry.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
for size in 1920x1200 1366x768 1280x1024; do
    shots="$work/$size"
    # The tour connects to the last port of the list; the paced one only for the read in
    # progress, at one size (its phase 1 alone takes over a minute), and the archive's and the
    # live device's pictures there too. The tour sets the archive's settings in its own XDG_CONFIG_HOME.
    only_once=()
    [[ $size == 1920x1200 ]] && only_once=("$paced" "$work/archive.sqlite" "$live")
    xvfb-run -a -s "-screen 0 ${size}x24 -dpi 96" bash -c '
        openbox >/dev/null 2>&1 &
        wm=$!
        sleep 1
        # A box the tour did not expect would wait for a click for ever.
        env QT_QPA_PLATFORM=xcb TAVRENIX_PORTS="$1" timeout 600 "${@:2}"
        status=$?
        kill "$wm"
        exit "$status"' screenshots "$paced:$live:$port" "$build"/tools/screenshots/tavrenix-screenshots "$shots" \
        "${only_once[@]}"
    # Without metadata the pictures change only when the screens do.
    for screen in main journal configuration; do
        convert "$shots/$screen.png" -strip "docs/screenshots/$screen-$size.png"
        echo "docs/screenshots/$screen-$size.png"
    done
    if [[ $size == 1920x1200 ]]; then
        convert "$shots/config-blocks.png" -strip docs/screenshots/config-blocks.png
        echo docs/screenshots/config-blocks.png
        convert "$shots/read-progress.png" -strip docs/screenshots/read-progress.png
        echo docs/screenshots/read-progress.png
        for shot in journal-archive analysis-archive config-diff journal-watch; do
            convert "$shots/$shot.png" -strip "docs/screenshots/$shot.png"
            echo "docs/screenshots/$shot.png"
        done
    fi
    convert "$shots/analysis.png" -strip "docs/screenshots/analysis-$size.png"
    echo "docs/screenshots/analysis-$size.png"
done
