#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A quick hand measurement of the program armed with a song hours away, one
row per song format (and so per engine): RSS and PSS 20 s after the start
(--settle), then CPU time and voluntary wakeups over 30 s (--idle), and
whether libmpv is mapped.
Run it where run.sh runs the bench (an X display and a PulseAudio server):

    bench/armed.py build/dev/tovaro tests/data/tone.mp3 tests/data/tone.m4a

It runs a copy of the program in a directory of its own, with the settings
file beside it. Medians over --runs runs (default 3)."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import idle_cost, rollup, settings_text, stop_process  # noqa: E402

SETTLE_S = 20  # default of --settle
IDLE_S = 30    # default of --idle


def armed(program, song, runs, settle_s=SETTLE_S, idle_s=IDLE_S):
    rows = []
    with tempfile.TemporaryDirectory(prefix="tovaro-armed-") as work:
        exe = os.path.join(work, "tovaro")
        shutil.copy2(program, exe)
        far = time.localtime(time.time() + 6 * 3600)
        with open(os.path.join(work, "VeVazer.ini"), "w") as f:
            bench_bin = os.path.join(os.path.dirname(os.path.abspath(program)), "bench")
            f.write(settings_text(bench_bin, far.tm_hour, far.tm_min, 90, os.path.abspath(song)))
        for _ in range(runs):
            proc = subprocess.Popen([exe], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
            time.sleep(settle_s)
            mem = rollup(proc.pid)
            with open(f"/proc/{proc.pid}/maps") as f:
                maps = f.read()
            libs = {line.split()[-1] for line in maps.splitlines() if ".so" in line.split()[-1]}
            cpu, wake, _ = idle_cost(proc.pid, idle_s)
            alive = proc.poll() is None
            stop_process(proc)
            rows.append((mem["rss"] / 1024, mem["pss"] / 1024, cpu, wake, len(libs),
                         any("libmpv.so" in lib for lib in libs), alive))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("songs", nargs="+")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=int, default=SETTLE_S, help="seconds from start to the memory reading")
    parser.add_argument("--idle", type=int, default=IDLE_S, help="seconds the idle cost is summed over")
    args = parser.parse_args()
    print(f"| song | RSS MB | PSS MB | CPU ms in {args.idle} s | wakeups in {args.idle} s | libraries "
          f"| libmpv mapped |")
    print("|---|---|---|---|---|---|---|")
    for song in args.songs:
        rows = armed(args.program, song, args.runs, args.settle, args.idle)
        med = [statistics.median(r[i] for r in rows) for i in range(5)]
        mpv = "yes" if any(r[5] for r in rows) else "no"
        dead = "" if all(r[6] for r in rows) else " (EXITED)"
        print(f"| {os.path.basename(song)}{dead} | {med[0]:.1f} | {med[1]:.1f} | {med[2]:.1f} | "
              f"{med[3]:.0f} | {med[4]:.0f} | {mpv} |", flush=True)


if __name__ == "__main__":
    main()
