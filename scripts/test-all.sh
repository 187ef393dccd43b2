#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What `make test` (and so CI) runs: installs what is missing, checks the
# code's format, builds the program and its tests three times and runs every
# test of each build:
#   build/ci    warnings are errors: the whole suite (ctest --preset ci)
#   build/asan  AddressSanitizer and UndefinedBehaviorSanitizer: the suite
#               but the soaks and the install tests (ctest --preset asan)
#   build/fuzz  clang's libFuzzer: each target for FUZZ_TEST_SECONDS (20 s
#               unless given; ctest --preset fuzz)
# Most tests wait (on sound, on X servers, on clocks) and leave the cores
# idle, so the steps overlap: while build/ci compiles, the packages that only
# the tests need install, the format is checked, and build/asan compiles at
# the lowest priority (it takes what build/ci leaves of the cores); the plain
# suite starts as soon as build/ci is built; the sanitizer suite starts when
# its build is done, and build/fuzz then compiles beside it. The fuzz
# targets keep both cores busy: they run at the lowest priority once the plain
# suite has ended, beside the rest of the sanitizer suite.
# Each step's output is kept in build/<step>.log and shown when it fails or,
# for a suite, as it ends.
#   JOBS  parallel compile jobs (the number of cores)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
jobs=${JOBS:-$(nproc)}
mkdir -p build
rm -f build/tests-*.log build/build-*.log build/deps.log

# Runs a step with its output in build/NAME.log; shows the log when it fails.
step() {
    local name=$1
    shift
    if "$@" >"build/$name.log" 2>&1; then
        return 0
    fi
    cat "build/$name.log"
    echo "make test: $name failed (build/$name.log)" >&2
    return 1
}
elapsed() { echo "[$(date -u +%T), $((SECONDS / 60)) min $((SECONDS % 60)) s] $*"; }

scripts/deps.sh --build || exit 1
elapsed "Building build/ci, and build/asan at the lowest priority; installing the test packages and checking" \
    "the format beside them (build/deps.log)"
{ scripts/deps.sh && scripts/format.sh --check; } >build/deps.log 2>&1 &
deps=$!
step build-asan nice -n 19 bash -c "cmake --preset asan && cmake --build --preset asan -j $jobs" &
asan_build=$!
status=0
step build-ci bash -c "cmake --preset ci && cmake --build --preset ci -j $jobs" || status=1
if ! wait $deps; then
    cat build/deps.log
    echo "make test: installing the packages or the format check failed (make format reformats the code)" >&2
    status=1
fi
if [ $status != 0 ]; then
    wait $asan_build
    exit 1
fi

elapsed "Running the tests of build/ci"
scripts/test.sh build/ci >build/tests-ci.log 2>&1 &
plain=$!
asan=
if wait $asan_build; then
    elapsed "Running the tests of build/asan; building build/fuzz beside them"
    scripts/test.sh build/asan >build/tests-asan.log 2>&1 &
    asan=$!
else
    status=1
fi
fuzz=
if step build-fuzz nice -n 19 make --no-print-directory fuzz-build JOBS="$jobs"; then
    # The fuzzers keep the cores busy: they start once the plain suite has
    # ended, beside the rest of the sanitizer suite, at the lowest priority.
    wait $plain || status=1
    plain=
    elapsed "Fuzzing each target, beside the tests of build/asan"
    nice -n 19 scripts/test.sh build/fuzz >build/tests-fuzz.log 2>&1 &
    fuzz=$!
else
    status=1
fi

if [ -n "$plain" ]; then
    wait $plain || status=1
fi
cat build/tests-ci.log
if [ -n "$asan" ]; then
    wait $asan || status=1
    cat build/tests-asan.log
fi
if [ -n "$fuzz" ]; then
    wait $fuzz || status=1
    cat build/tests-fuzz.log
fi
elapsed "make test: $([ $status = 0 ] && echo passed || echo FAILED)"
exit $status
