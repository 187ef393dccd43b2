#!/usr/bin/env bash
# Runs the whole test suite headless. Media tests play real audio: when no
# PulseAudio server answers, a private one with a null sink is started for
# the run and stopped afterwards; tests record from the default sink's monitor.
set -euo pipefail
build=${1:-build}

export QT_QPA_PLATFORM=offscreen

pulse_pid=
stop_pulse() { [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null; wait 2>/dev/null || true; }
if ! pactl info >/dev/null 2>&1; then
    XDG_RUNTIME_DIR=$(mktemp -d /tmp/tovaro-pulse.XXXXXX)
    export XDG_RUNTIME_DIR
    unset PULSE_SERVER
    pulseaudio --daemonize=no -n --exit-idle-time=-1 --log-target=stderr --log-level=error \
        -L "module-null-sink sink_name=tovaro_null sink_properties=device.description=Tovaro_null" \
        -L module-native-protocol-unix 2>"$XDG_RUNTIME_DIR/pulse.log" &
    pulse_pid=$!
    trap stop_pulse EXIT
    for _ in $(seq 50); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    pactl info >/dev/null || { cat "$XDG_RUNTIME_DIR/pulse.log"; echo "PulseAudio did not start" >&2; exit 1; }
fi
echo "Sound goes to: $(pactl get-default-sink)"

ctest --test-dir "$build" --output-on-failure -j2
