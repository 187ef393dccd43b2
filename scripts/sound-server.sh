#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A private sound server whose only (and so default) sink is a null sink named
# tovaro_test, for the tests that play real sound into it and record it from
# the sink's monitor. SERVER is the kind a build's tests run on (the CMake
# variable TOVARO_SOUND_SERVER):
#   pulseaudio  one PulseAudio daemon
#   pipewire    PipeWire as a desktop runs it: pipewire with the null sink,
#               wireplumber choosing the default sink and linking the streams
#               to it, and pipewire-pulse, the PulseAudio server clients talk to
# Either way clients reach it with PULSE_SERVER=unix:DIR/native, and DIR is its
# XDG_RUNTIME_DIR (made private, 0700); nothing of it is kept outside DIR and
# it needs no session bus.
#   sound-server.sh run DIR [SERVER]    runs it in the foreground: DIR/ready
#                                       appears once it plays into the null
#                                       sink; it ends when any of the server's
#                                       processes ends (not when the listener
#                                       on its monitor does), and its processes
#                                       end with it,
#                                       killed or not (tests/support/SoundServer)
#   sound-server.sh start DIR [SERVER]  runs it detached and returns once it is
#                                       ready (the CTest fixture,
#                                       tests/CMakeLists.txt); it leaves by
#                                       itself after two hours
#   sound-server.sh stop DIR            stops the one started in DIR
# SERVER is pulseaudio unless given.
set -euo pipefail
action=${1:-} dir=${2:-} server=${3:-pulseaudio}
case "$action:$server" in
run:pulseaudio | run:pipewire | start:pulseaudio | start:pipewire | stop:*) ;;
*) dir= ;;
esac
if [ -z "$dir" ]; then
    echo "usage: $0 run|start DIR [pulseaudio|pipewire], $0 stop DIR" >&2
    exit 2
fi
sink=tovaro_test
socket=$dir/native
# A Unix socket's path has room for 107 bytes.
if [ ${#socket} -gt 100 ]; then
    echo "The sound server's socket path is too long for a Unix socket: $socket" >&2
    exit 1
fi
# Gives up on a detached server that nobody stopped (an interrupted test run).
lifetime=7200

# The PipeWire configuration: the three processes read only what is written
# here (and the system's WirePlumber scripts), with the card, camera and
# Bluetooth monitors and the desktop portal (the one part that needs a
# session bus) turned off. The dummy driver paces the graph in real time.
#
# The graph's threads run at realtime priority, as a desktop's do (Debian's
# own configuration loads the same module), so that a busy machine paces the
# test's sink as it paces a desktop's. The priority is set directly where
# the user may (root, or a realtime limit), never asked of rtkit or the
# portal: the machine's buses are not the test's.
write_pipewire_config() {
    local config=$dir/config
    local realtime="nice.level = -11 rt.prio = 88 rtportal.enabled = false rtkit.enabled = false"
    mkdir -p "$config/wireplumber/main.lua.d" "$config/wireplumber/bluetooth.lua.d"
    cat >"$config/pipewire.conf" <<EOF
context.properties = { core.daemon = true core.name = pipewire-0 link.max-buffers = 16 }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-rt args = { $realtime } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory args = {
        factory.name = support.node.driver node.name = Dummy-Driver node.group = pipewire.dummy
        priority.driver = 20000 } }
    { factory = adapter args = {
        factory.name = support.null-audio-sink node.name = $sink node.description = Tovaro_test
        media.class = Audio/Sink audio.position = [ FL FR ] monitor.channel-volumes = true
        object.linger = true } }
]
EOF
    cat >"$config/pipewire-pulse.conf" <<EOF
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-rt args = { $realtime } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse args = { server.address = [ "unix:$socket" ] } }
]
EOF
    # Read between the system's settings (50-) and its enabling (90-).
    cat >"$config/wireplumber/main.lua.d/51-tovaro-test.lua" <<'EOF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
EOF
    echo 'bluez_monitor.enabled = false' >"$config/wireplumber/bluetooth.lua.d/51-tovaro-test.lua"
}

# run: the server's processes, each started by `child`, gone with this shell.
# The server ends when one of `children` ends; a `helper` may end before it.
children=() helpers=()
launch() {
    # setpriv: killed with this shell, even when it is killed (SIGKILL).
    setpriv --pdeathsig KILL -- "$@" </dev/null >/dev/null 2>>"$dir/server.log" &
    echo $! >>"$dir/pids"
}
child() {
    launch "$@"
    children+=($!)
}
helper() {
    launch "$@"
    helpers+=($!)
}
end_children() {
    trap - EXIT
    local all=("${children[@]}" "${helpers[@]}")
    if [ ${#all[@]} -gt 0 ]; then
        kill "${all[@]}" 2>/dev/null || true
        wait || true
    fi
}
waits() { # waits until the command succeeds, 15 s at most
    for _ in $(seq 150); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}
plays_into_sink() { [ "$(pactl get-default-sink 2>/dev/null)" = "$sink" ]; }
listened_to() { [ -n "$(pactl list short source-outputs 2>/dev/null)" ]; }

run() {
    mkdir -p "$dir"
    chmod 0700 "$dir"
    rm -rf "$socket" "$dir/ready" "$dir/pids" "$dir/server.log" "$dir/config" "$dir/state" \
        "$dir/pipewire-0" "$dir/pipewire-0.lock" "$dir/pulse"
    trap end_children EXIT
    trap 'exit 143' TERM INT HUP
    export XDG_RUNTIME_DIR=$dir
    unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR \
        WIREPLUMBER_CONFIG_DIR
    if [ "$server" = pulseaudio ]; then
        child pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
            --log-level=error -L "module-null-sink sink_name=$sink sink_properties=device.description=Tovaro_test" \
            -L "module-native-protocol-unix socket=$socket"
    else
        write_pipewire_config
        export XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state
        child pipewire -c "$dir/config/pipewire.conf"
        waits test -S "$dir/pipewire-0" || true
        child wireplumber
        child pipewire-pulse -c "$dir/config/pipewire-pulse.conf"
    fi
    if [ -n "${detached_lifetime:-}" ]; then
        child sleep "$detached_lifetime"
    fi
    export PULSE_SERVER=unix:$socket
    if ! waits plays_into_sink; then
        cat "$dir/server.log" >&2
        echo "The sound server ($server) did not start playing into $sink" >&2
        exit 1
    fi
    # A listener on the sink's monitor, as a desktop's level meter is: with
    # nothing recording it the null sink renders in blocks of two seconds,
    # and a recorder connecting then waits up to that long for its first
    # sample. At 100 ms it costs the server little. It ends when a test
    # takes the sink away, and the server goes on without it.
    helper parec --device="$sink.monitor" --latency-msec=100 --raw
    if ! waits listened_to; then
        cat "$dir/server.log" >&2
        echo "The sound server ($server) did not take the listener on $sink's monitor" >&2
        exit 1
    fi
    # PulseAudio's null sink keeps the block it began before the listener
    # came: suspended and resumed, it begins a short one.
    if [ "$server" = pulseaudio ]; then
        pactl suspend-sink "$sink" 1 && pactl suspend-sink "$sink" 0
    fi
    touch "$dir/ready"
    local status=0
    wait -n "${children[@]}" || status=$?
    cat "$dir/server.log" >&2
    echo "The sound server ($server) ended (status $status)" >&2
    exit 1
}

# Whether the process is there and no zombie (one whose parent is gone waits
# for init to reap it, a second or more on some systems).
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    [ "$(echo "${stat##*) }" | cut -d' ' -f1)" != Z ]
}

# stop: the runner started in DIR, if it is still there (and ours: the number
# may have been reused since).
stop() {
    [ -f "$dir/pid" ] || return 0
    local pid
    pid=$(cat "$dir/pid")
    rm -f "$dir/pid"
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "sound-server.sh run $dir "; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            alive "$pid" || return 0
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
}

case "$action" in
run)
    run
    ;;
stop)
    stop
    ;;
start)
    mkdir -p "$dir"
    chmod 0700 "$dir"
    stop
    rm -f "$dir/ready"
    # Detached from CTest's pipes (CTest waits until they close) and from
    # its session.
    detached_lifetime=$lifetime setsid "$0" run "$dir" "$server" </dev/null >/dev/null 2>"$dir/run.log" &
    echo $! >"$dir/pid"
    for _ in $(seq 200); do
        if [ -f "$dir/ready" ]; then
            echo "Sound server ($server) at unix:$socket, playing into" \
                "$(PULSE_SERVER=unix:$socket pactl get-default-sink)"
            exit 0
        fi
        alive "$(cat "$dir/pid")" || break
        sleep 0.1
    done
    cat "$dir/run.log" >&2
    echo "The sound server ($server) did not start" >&2
    stop
    exit 1
    ;;
esac
