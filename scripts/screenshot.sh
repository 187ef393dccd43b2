#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the README's pictures of the window from the real program, on an X
# server of its own (Xvfb, with openbox for the window frame):
#   docs/tovaro.png     the window at 1x, with its frame
#   docs/tovaro-2x.png  its client area at 2x (Xft.dpi 192)
# The program runs from a copy in a fresh folder, so it shows its first-start
# choices and writes no settings into the build.
#   scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/dev}
program=$(cd "$root" && realpath "$build/tovaro")
[ -x "$program" ] || { echo "No program at $program: run make program first" >&2; exit 1; }
work=$(mktemp -d /tmp/tovaro-shot.XXXXXX)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# shoot DPI OUTPUT IMPORT_OPTIONS...
shoot() {
    local dpi=$1 output=$2
    shift 2
    local fifo="$work/display" number window
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
    pids+=($!)
    read -r number <"$fifo"
    rm -f "$fifo"
    export DISPLAY=":$number"
    openbox >/dev/null 2>&1 &
    pids+=($!)
    # Xvfb forgets the resources whenever its last client leaves: set them
    # once openbox holds the display.
    for _ in $(seq 100); do
        xprop -root _OPENBOX_PID 2>/dev/null | grep -q = && break
        sleep 0.1
    done
    echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
    xrdb -query | grep -q "Xft.dpi:.*$dpi" || { echo "Xft.dpi did not hold" >&2; exit 1; }
    mkdir -p "$work/$dpi"
    cp "$program" "$work/$dpi/tovaro"
    (cd "$work/$dpi" && env -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR ./tovaro >"$work/$dpi/log" 2>&1) &
    pids+=($!)
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Tovaro$' | head -n1)
    sleep 1 # the first paint
    import -window "$window" "$@" "$root/$output"
    echo "Wrote $output ($(identify -format '%wx%h' "$root/$output"))"
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
}

mkdir -p "$root/docs"
shoot 96 docs/tovaro.png -frame
shoot 192 docs/tovaro-2x.png
