#!/usr/bin/env bash
# Fuzzes one target for a bounded time:
#   run.sh TARGET SEEDS WORK SECONDS
# TARGET is a fuzz_* executable, SEEDS its seed corpus (only read), WORK a
# directory for the inputs it finds (WORK/corpus/NAME, kept between runs) and
# for what makes it fail (WORK/findings/NAME-*). Prints one line with the
# number of executions; exits non-zero on a finding.
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
name=$(basename "$target")
mkdir -p "$work/corpus/$name" "$work/findings"
log="$work/$name.log"

status=0
"$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/findings/$name-" "$work/corpus/$name" "$seeds" >"$log" 2>&1 || status=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
if [ "$status" -ne 0 ] || [ -z "$runs" ]; then
    tail -n 60 "$log"
    echo "$name: FINDING after ${runs:-?} executions (input saved under $work/findings/, log $log)"
    exit 1
fi
echo "$name: $runs executions in ${seconds} s, no finding"
