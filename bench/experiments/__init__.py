# SPDX-License-Identifier: GPL-3.0-or-later
"""The bench's experiments, run only on request (`make bench-experiments`,
which is bench/run.sh BUILD --experiments). Each module is listed in
bench/run.py's EXPERIMENTS and has measure(bench, quick), which measures on
the bench's stage with the run.Bench it is given and returns its data (kept
as JSON), and section(data), the lines of its report."""
