#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the whole test suite headless in each build directory given (build/dev
# by default): the plain build, the sanitizer build, the fuzz build. Several
# builds' suites run side by side, each with its output kept until it ends.
#
# Each build's suite has a PulseAudio daemon of its own whose only sink is a
# null sink: its media tests play real audio into that sink and record it from
# the sink's monitor, one at a time (they hold the CTest lock audio_sink),
# while the build's other tests, which start their own sound and X servers,
# run beside them. No suite hears another's sound or the desktop's.
#
# Arguments after -- go to every ctest run, e.g. to pick one test:
#   scripts/test.sh [BUILD_DIR...] [-- CTEST_ARGS...]
#   scripts/test.sh build/dev -- -R '^tst_form$' -V
# TEST_JOBS is how many tests of one build run at once (4 by default: most
# tests wait on real time, on sound being played or on a clock; the fuzz
# targets, which keep a core busy each, take turns on two CTest locks).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    builds+=("$1")
    shift
done
[ $# -gt 0 ] && shift # the --
[ ${#builds[@]} -eq 0 ] && builds=(build/dev)
jobs=${TEST_JOBS:-4}

export QT_QPA_PLATFORM=offscreen
# The sanitizer build: a finding fails the test; leaks of other libraries
# than ours are listed in tests/lsan.supp.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}

# One build's suite, with a sound server of its own for its run.
suite() {
    local build=$1
    shift
    [ -d "$build" ] || { echo "No build in $build" >&2; return 1; }
    local runtime pulse_pid status=0
    runtime=$(mktemp -d /tmp/tovaro-pulse.XXXXXX)
    (
        export XDG_RUNTIME_DIR=$runtime
        unset PULSE_SERVER
        pulseaudio --daemonize=no -n --exit-idle-time=-1 --log-target=stderr --log-level=error \
            -L "module-null-sink sink_name=tovaro_null sink_properties=device.description=Tovaro_null" \
            -L module-native-protocol-unix 2>"$runtime/pulse.log" &
        pulse_pid=$!
        trap 'kill $pulse_pid 2>/dev/null; wait $pulse_pid 2>/dev/null || true' EXIT
        for _ in $(seq 100); do
            pactl info >/dev/null 2>&1 && break
            sleep 0.1
        done
        pactl info >/dev/null || { cat "$runtime/pulse.log"; echo "PulseAudio did not start" >&2; exit 1; }
        echo "== Tests in $build (sound goes to $(pactl get-default-sink))"
        ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
    ) || status=1
    rm -rf "$runtime"
    return $status
}

status=0
if [ ${#builds[@]} -eq 1 ]; then
    suite "${builds[0]}" "$@" || status=1
else
    logs=$(mktemp -d /tmp/tovaro-tests.XXXXXX)
    pids=()
    for i in "${!builds[@]}"; do
        suite "${builds[$i]}" "$@" >"$logs/$i.log" 2>&1 &
        pids+=($!)
    done
    for i in "${!builds[@]}"; do
        wait "${pids[$i]}" || status=1
        cat "$logs/$i.log"
    done
    rm -rf "$logs"
fi
exit $status
