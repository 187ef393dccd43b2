#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A private PulseAudio daemon whose only (and so default) sink is a null sink,
# for the media tests: they play real sound into it and record it from the
# sink's monitor. CTest starts and stops it as a fixture (tests/CMakeLists.txt):
#   sound-server.sh start DIR   starts it with its socket at DIR/native and
#                               waits until it answers
#   sound-server.sh stop DIR    stops the one started in DIR
# Clients reach it with PULSE_SERVER=unix:DIR/native. DIR is made private
# (0700); a daemon left by an interrupted run in the same DIR is stopped first.
set -euo pipefail
action=${1:-} dir=${2:-}
if [ -z "$dir" ] || { [ "$action" != start ] && [ "$action" != stop ]; }; then
    echo "usage: $0 start|stop DIR" >&2
    exit 2
fi

stop() {
    [ -f "$dir/pid" ] || return 0
    local pid
    pid=$(cat "$dir/pid")
    rm -f "$dir/pid"
    # Only a pulseaudio of ours: the number may have been reused since.
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pulseaudio ]; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || return 0
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
}

if [ "$action" = stop ]; then
    stop
    exit 0
fi

mkdir -p "$dir"
chmod 0700 "$dir"
stop
socket="$dir/native"
# A Unix socket's path has room for 107 bytes.
if [ ${#socket} -gt 100 ]; then
    echo "The sound server's socket path is too long for a Unix socket: $socket" >&2
    exit 1
fi
rm -f "$socket"
# Detached from CTest's pipes (CTest waits until they close) and from its
# session; it leaves by itself after half an hour idle when nobody stops it
# (not sooner: a media test may wait its turn minutes after its server started).
XDG_RUNTIME_DIR=$dir setsid pulseaudio --daemonize=no -n --exit-idle-time=1800 --use-pid-file=no \
    --log-target=stderr --log-level=error \
    -L "module-null-sink sink_name=tovaro_null sink_properties=device.description=Tovaro_null" \
    -L "module-native-protocol-unix socket=$socket" </dev/null >/dev/null 2>"$dir/pulse.log" &
echo $! >"$dir/pid"
export PULSE_SERVER=unix:$socket
for _ in $(seq 150); do
    if pactl info >/dev/null 2>&1; then
        echo "Sound server at $PULSE_SERVER, playing into $(pactl get-default-sink)"
        exit 0
    fi
    kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
    sleep 0.1
done
cat "$dir/pulse.log" >&2
echo "PulseAudio did not start" >&2
stop
exit 1
