# SPDX-License-Identifier: GPL-3.0-or-later
"""The player's mpv set-up, one change at a time: bench_mpvprobe (a
bench-only libmpv client with MediaPlayer's options) in each variant, its
memory and idle cost with the 3 s song loaded paused, and its start latency.
Run by bench/run.py --experiments (make bench-experiments)."""
import os
import re
import statistics
import subprocess

from run import Recorder, fmt, log, stats

# name, what changes, bench_mpvprobe's options
VARIANTS = [
    ("bare", "mpv's defaults: audio only, paused, built-in scripts loaded", ["--base", "bare"]),
    ("player", "MediaPlayer's options; a tick asks mpv for \"pause\" (as the player did before it observed it)", []),
    ("observe", "player + the tick reads \"pause\" from observed property changes",
     ["--poll", "observe"]),
    ("observe+release", "observe + no audio track (aid=no) while waiting: no audio output open",
     ["--poll", "observe", "--release-audio"]),
    ("observe+buffer", "observe + audio-buffer=0.05 (default 0.2 s)",
     ["--poll", "observe", "--set", "audio-buffer=0.05"]),
    ("observe+nodemuxthread", "observe + demuxer-thread=no",
     ["--poll", "observe", "--set", "demuxer-thread=no"]),
    ("observe+release+cache", "observe+release + cache=no, demuxer-readahead-secs=0",
     ["--poll", "observe", "--release-audio", "--set", "cache=no", "--set", "demuxer-readahead-secs=0"]),
]


def measure(bench, quick):
    """Each variant: `runs` idle runs (memory `settle` s after the load, idle
    cost over `measure_s` s), then `runs` start runs after a warm-up."""
    runs, settle, measure_s = (1, 3, 5) if quick else (3, 10, 30)
    probe = os.path.join(bench.bin, "bench_mpvprobe")
    rows = []
    for name, desc, opts in VARIANTS:
        rss, pss, cpu, wake, starts, threads = [], [], [], [], [], []
        for i in range(runs):
            p = subprocess.run([probe] + opts + ["idle", bench.song3, str(settle), str(measure_s)],
                               capture_output=True, text=True)
            vals = {}
            th = {}
            for line in p.stdout.splitlines():
                parts = line.split()
                if parts[0] in ("rss", "pss"):
                    vals[parts[0]] = int(parts[1]) / 1024
                elif parts[0] == "thread":
                    nm = " ".join(parts[1:-2])
                    th[nm] = (float(parts[-2]), int(parts[-1]))
            rss.append(vals.get("rss"))
            pss.append(vals.get("pss"))
            # The probe's main thread stands in for the window's tick; the
            # window's own costs are figure 5's. Here: mpv's threads only.
            mpv = [v for nm, v in th.items() if nm != "bench_mpvprobe"]
            cpu.append(sum(c for c, _ in mpv) * 60 / measure_s if th else None)
            wake.append(sum(w for _, w in mpv) * 60 / measure_s if th else None)
            threads.append(th)
        for i in range(runs + 1):
            rec = Recorder()
            p = subprocess.run([probe] + opts + ["start", bench.song3, "3000", "600"],
                               capture_output=True, text=True)
            m = re.search(r"play ([\d.]+)", p.stdout)
            onset = rec.first_after(float(m.group(1)), 3) if m else None
            rec.stop()
            if i > 0:
                starts.append(None if onset is None else (onset - float(m.group(1))) * 1000)
        row = dict(name=name, desc=desc, opts=" ".join(opts) or "(none)", rss=stats(rss), pss=stats(pss),
                   cpu=stats(cpu), wake=stats(wake), start=stats(starts), threads=threads)
        log(f"experiment {name}: RSS {fmt(row['rss'], digits=1)} PSS {fmt(row['pss'], digits=1)} "
            f"CPU/min {fmt(row['cpu'], digits=1)} wakeups/min {fmt(row['wake'])} start {fmt(row['start'])}")
        rows.append(row)
    bench.note_command("experiments", f"build/dev/bench/bench_mpvprobe [VARIANT] idle tone-3s.mp3 {settle} "
                       f"{measure_s} ({runs} runs) and ... start tone-3s.mp3 3000 600 ({runs} runs + warm-up)")
    return dict(rows=rows, runs=runs, settle=settle, measure=measure_s)


def section(ex):
    L = []
    w = L.append
    w("## Experiments: the player's mpv set-up, one change at a time\n")
    w(f"`bench_mpvprobe` is a bench-only libmpv client with MediaPlayer's options (copied), no Qt; it "
      f"loads the 3 s song paused and ticks once a second, reading the pause state the way each variant "
      f"says; the player itself now runs the variant \"observe+release\". Memory {ex['settle']} s after the load; idle cost over {ex['measure']} s, "
      f"scaled to one minute, of mpv's threads only (mpv's core, demuxer, worker and audio threads and "
      f"libpulse's `threaded-ml`; the probe's own tick thread is listed below); start latency as in "
      f"figure 2 of `bench/results.md`. {ex['runs']} runs each (start: plus a warm-up).\n")
    w("| Variant | What changes | RSS MB | PSS MB | mpv threads' CPU ms/min | mpv threads' wakeups/min "
      "| Start latency ms |")
    w("|---|---|---|---|---|---|---|")
    for row in ex["rows"]:
        w(f"| {row['name']} | {row['desc']} | {fmt(row['rss'], digits=1)} | {fmt(row['pss'], digits=1)} | "
          f"{fmt(row['cpu'], digits=1)} | {fmt(row['wake'])} | {fmt(row['start'])} |")
    w("")
    w("Wakeups per thread (median, per measured interval):\n")
    for row in ex["rows"]:
        names = {}
        for th in row["threads"]:
            for nm, (c, v) in th.items():
                names.setdefault(nm, []).append((c, v))
        w(f"- {row['name']}: " + "; ".join(
            f"`{nm}` {statistics.median(v for _, v in vals):.0f} ({statistics.median(c for c, _ in vals):.1f} ms)"
            for nm, vals in names.items()))
    w("")
    return L
