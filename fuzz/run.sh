#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes one target for a bounded time, or until it has made a number of
# executions:
#   run.sh TARGET SEEDS WORK SECONDS [RUNS]
# TARGET is a fuzz_* executable, SEEDS its seed corpus (only read), WORK a
# directory for the inputs it finds (WORK/corpus/NAME, kept between runs) and
# for what makes it fail (WORK/findings/NAME-*). With RUNS, it runs until it
# has made RUNS executions and SECONDS (0 for none) only bounds the time.
# Prints one line with the number of executions and the time taken; exits
# non-zero on a finding.
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4 runs=${5:--1}
name=$(basename "$target")
mkdir -p "$work/corpus/$name" "$work/findings"
log="$work/$name.log"

status=0
start=$(date +%s)
"$target" -max_total_time="$seconds" -runs="$runs" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/findings/$name-" "$work/corpus/$name" "$seeds" >"$log" 2>&1 || status=$?
took=$(( $(date +%s) - start ))

executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
if [ "$status" -ne 0 ] || [ -z "$executed" ]; then
    tail -n 60 "$log"
    echo "$name: FINDING after ${executed:-?} executions (input saved under $work/findings/, log $log)"
    exit 1
fi
if [ "$runs" -gt 0 ] && [ "$executed" -lt "$runs" ]; then
    echo "$name: only $executed of $runs executions in ${took} s (the time bound ended it), no finding"
    exit 1
fi
echo "$name: $executed executions in ${took} s ($(( executed / (took > 0 ? took : 1) )) a second), no finding"
