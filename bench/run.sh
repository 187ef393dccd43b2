#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the bench (bench/run.py) on a stage of its own: a private PulseAudio
# daemon whose default sink is a null sink, an Xvfb display with openbox, a
# private D-Bus session, and HOME and the XDG directories in a scratch
# directory, so that neither the user's desktop nor other tests can disturb
# the figures (and the bench leaves nothing behind).
#   bench/run.sh [BUILD_DIR] [run.py options]   (make bench does this)
#   bench/run.sh [BUILD_DIR] --experiments      (make bench-experiments)
# BENCH_QUICK=1 makes a smoke run with too few runs to quote; BENCH_KEEP=1 keeps
# the scratch directory (logs, songs) afterwards. Re-rendering a report from
# its measurements needs no stage: bench/run.py --report-from FILE.json.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/dev}" && pwd)
shift || true

work=$(mktemp -d /tmp/tovaro-bench.XXXXXX)
pids=()
cleanup() {
    trap - EXIT INT TERM
    # The run (and whatever it started, D-Bus services included) is a session
    # of its own; then the stage, last started first.
    [ -n "${run_pid:-}" ] && kill -- -"$run_pid" 2>/dev/null || true
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[$i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    [ -n "${BENCH_KEEP:-}" ] && echo "bench: kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM WAYLAND_DISPLAY

pulseaudio --daemonize=no -n --exit-idle-time=-1 --log-target=stderr --log-level=error \
    -L "module-null-sink sink_name=bench_null sink_properties=device.description=Bench_null" \
    -L module-native-protocol-unix 2>"$work/pulse.log" &
pids+=($!)
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl set-default-sink bench_null

# A free display number, chosen by Xvfb itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
display=$(head -n1 "$work/display" 2>/dev/null || true)
[ -n "$display" ] || { cat "$work/xvfb.log"; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

echo "bench: display $DISPLAY, sound to $(pactl get-default-sink), work in $work" >&2
quick=()
[ -n "${BENCH_QUICK:-}" ] && quick=(--quick)
setsid dbus-run-session -- python3 "$root/bench/run.py" --build "$build" --work "$work" "${quick[@]}" "$@" &
run_pid=$!
wait "$run_pid"
