#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The ring under load: what of a 15 s song is heard when the cores it runs on
# are busy, per sound server and per player, with paplay beside them to tell
# the player's loss from the recorder's and the server's. Makes the figures of
# tests/reliability/results.md ("The ring under load").
#
#   tests/reliability/underload.sh [BUILD]     (BUILD: build/dev unless given)
#
# For each server (PulseAudio, PipeWire) a private one (scripts/sound-server.sh)
# and for each load, each player plays the song RUNS times:
# ring_underload (tests/reliability/ring_underload.cpp) records the sink's
# monitor with the tests' recorder (10 ms) and a deep one (2 s) and prints
# latency, seconds heard, the longest gap and what the recorder lost. The
# server, the load, the player and the recorders all run on CORES.
#   CORES    the cores everything runs on (0,1)
#   SERVERS  pulseaudio pipewire
#   PLAYERS  small (the small engine), libmpv, paplay
#   LOADS    none; busyN: N busy loops; compileN: N compilers in a loop,
#            compiling the window's source file as the build does
#            (none busy4 compile2)
#   RUNS     plays per player, server and load (3)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/dev}
cores=${CORES:-0,1}
servers=${SERVERS:-pulseaudio pipewire}
players=${PLAYERS:-small libmpv paplay}
loads=${LOADS:-none busy4 compile2}
runs=${RUNS:-3}
seconds=15

cmake --build "$build" --target ring_underload >/dev/null
driver=$build/tests/reliability/ring_underload
work=$(mktemp -d /tmp/tovaro-underload.XXXXXX)
loaders=()
end_load() {
    if [ ${#loaders[@]} -gt 0 ]; then
        kill "${loaders[@]}" 2>/dev/null || true
        wait "${loaders[@]}" 2>/dev/null || true
    fi
    loaders=()
}
cleanup() {
    end_load
    scripts/sound-server.sh stop "$work/sound" || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# The song: a 15 s sine, loud all through, so that any quiet window is a gap.
sox -n -r 44100 -c 2 -b 16 "$work/song.wav" synth $seconds sine 440 vol 0.5

# The compile of the window's source file, as the build runs it.
compile_command() {
    python3 - "$build/compile_commands.json" "$work" <<'EOF'
import json, shlex, sys
entries = json.load(open(sys.argv[1]))
entry = next(e for e in entries if e["file"].endswith("src/ui/DiVado.cpp"))
words = shlex.split(entry["command"])
out = words.index("-o")
words[out + 1] = sys.argv[2] + "/load.o"
print("cd " + shlex.quote(entry["directory"]) + " && " + shlex.join(words))
EOF
}

start_load() {
    local load=$1 count
    case "$load" in
    none) ;;
    busy*)
        count=${load#busy}
        for _ in $(seq "$count"); do
            taskset -c "$cores" bash -c 'while :; do :; done' &
            loaders+=($!)
        done
        ;;
    compile*)
        count=${load#compile}
        local command
        command=$(compile_command)
        for i in $(seq "$count"); do
            taskset -c "$cores" bash -c "while :; do ${command/load.o/load$i.o} >/dev/null 2>&1; done" &
            loaders+=($!)
        done
        ;;
    esac
    sleep 2 # the load under way
}

rows=$work/rows
echo "| server | load | player | run | recorder | latency ms | heard s of $seconds | longest gap ms | recorder lost ms |"
echo "|---|---|---|---|---|---|---|---|---|"
for server in $servers; do
    taskset -c "$cores" scripts/sound-server.sh start "$work/sound" "$server" >/dev/null
    for load in $loads; do
        start_load "$load"
        for player in $players; do
            for run in $(seq "$runs"); do
                PULSE_SERVER=unix:$work/sound/native XDG_RUNTIME_DIR=$work/sound \
                    taskset -c "$cores" "$driver" "$player" "$work/song.wav" $seconds |
                    while read -r _ recorder _ latency _ heard _ gap _ lost; do
                        echo "| $server | $load | $player | $run | $recorder ms | $latency | $heard | $gap | $lost |" |
                            tee -a "$rows"
                    done
            done
        done
        end_load
    done
    scripts/sound-server.sh stop "$work/sound"
done

# The same, one line per server, load and player: the latency heard by the
# tests' recorder, the least heard and the longest gap of either recorder,
# and the most the tests' recorder lost.
echo
python3 - "$rows" "$seconds" <<'EOF'
import collections, sys
groups = collections.OrderedDict()
for line in open(sys.argv[1]):
    server, load, player, run, recorder, latency, heard, gap, lost = [
        c.strip() for c in line.strip().strip("|").split("|")]
    g = groups.setdefault((server, load, player), {"latency": [], "heard": [], "gap": [], "lost": [], "runs": set()})
    g["runs"].add(run)
    if recorder == "10 ms":
        if latency != "-":
            g["latency"].append(float(latency))
        g["lost"].append(float(lost))
    g["heard"].append(float(heard))
    if gap != "-":
        g["gap"].append(float(gap))
print(f"| server | load | player | runs | latency ms | heard s of {sys.argv[2]} (least) | longest gap ms |"
      " recorder lost ms (most) |")
print("|---|---|---|---|---|---|---|---|")
for (server, load, player), g in groups.items():
    latency = f"{min(g['latency']):.0f}–{max(g['latency']):.0f}" if g["latency"] else "not heard"
    print(f"| {server} | {load} | {player} | {len(g['runs'])} | {latency} | {min(g['heard']):.2f} | "
          f"{max(g['gap'], default=0):.0f} | {max(g['lost'], default=0):.0f} |")
EOF
