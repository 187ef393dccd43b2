#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the tests of each build directory given (build/dev by default), as
# `ctest --preset NAME` does for build/NAME: every test of the build, headless,
# several at a time, the media tests each with a sound server of its own (a
# CTest fixture, tests/CMakeLists.txt). Several builds' suites run side by
# side, each with its output kept until it ends.
#
# Arguments after -- go to every ctest run, e.g. to pick one test:
#   scripts/test.sh [BUILD_DIR...] [-- CTEST_ARGS...]
#   scripts/test.sh build/dev -- -R '^tst_form$' -V
# TEST_JOBS is how many tests of one build run at once (the test presets say
# 4: most tests wait on real time, on sound being played or on a clock).
# A build directory that is not build/<preset> is run with ctest --test-dir
# and the environment of the `dev` test preset.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    builds+=("$1")
    shift
done
[ $# -gt 0 ] && shift # the --
[ ${#builds[@]} -eq 0 ] && builds=(build/dev)
jobs=()
[ -n "${TEST_JOBS:-}" ] && jobs=(-j "$TEST_JOBS")

# One build's suite.
suite() {
    local build=$1
    shift
    [ -d "$build" ] || { echo "No build in $build" >&2; return 1; }
    local dir name
    dir=$(cd "$build" && pwd)
    name=$(basename "$dir")
    echo "== Tests in $build"
    if [ "$dir" = "$root/build/$name" ] && [ -f "$dir/CMakeCache.txt" ] \
        && (cd "$root" && ctest --list-presets 2>/dev/null | grep -q "^ *\"$name\""); then
        (cd "$root" && ctest --preset "$name" "${jobs[@]}" "$@")
    else
        QT_QPA_PLATFORM=offscreen ctest --test-dir "$dir" --output-on-failure -j "${TEST_JOBS:-4}" "$@"
    fi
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
