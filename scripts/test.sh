#!/usr/bin/env bash
# Runs the whole test suite headless, in each build directory given (build/
# by default): the plain build, the sanitizer build, the fuzz build. Media
# tests play real audio: when no PulseAudio server answers, a private one with
# a null sink is started for the run and stopped afterwards; tests record from
# the default sink's monitor.
# Arguments after -- go to every ctest run, e.g. to pick one test:
#   scripts/test.sh [BUILD_DIR...] [-- CTEST_ARGS...]
#   scripts/test.sh build -- -R '^tst_form$' -V
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    builds+=("$1")
    shift
done
[ $# -gt 0 ] && shift # the --
[ ${#builds[@]} -eq 0 ] && builds=(build)

export QT_QPA_PLATFORM=offscreen
# The sanitizer build: a finding fails the test; leaks of other libraries
# than ours are listed in tests/lsan.supp.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}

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

status=0
for build in "${builds[@]}"; do
    echo "== Tests in $build"
    ctest --test-dir "$build" --output-on-failure -j2 "$@" || status=1
done
exit $status
