#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Tovaro's bench: measures Tovaro and its peer (alarm-clock-applet) side by
side and writes bench/results.md, with the raw measurements beside it in
bench/results.json.

Run through bench/run.sh (`make bench`), which starts the stage this script
expects: a private PulseAudio daemon whose default sink is a null sink, an
Xvfb display with openbox, and a private D-Bus session (dbus-run-session),
with HOME and the XDG directories in a scratch directory.

Every figure is measured for both programs in alternation: one warm-up run
each, then the counted runs. Only the Python standard library is used.

Without the stage:
  bench/run.py --report-from bench/results.json   rewrites bench/results.md
                                                  from a run's measurements
  bench/run.py --goals-markdown                   prints the goals (GOALS)
                                                  as a Markdown table
The experiments under bench/experiments/ run only on request
(`make bench-experiments`, i.e. bench/run.sh BUILD --experiments).
"""
import argparse
import collections
import datetime
import glob
import importlib
import json
import os
import random
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PEER_SCHEMA = "io.github.alarm-clock-applet"
PEER_ALARM_PATH = "/io/github/alarm-clock-applet/alarm-0/"
SETTLE_S = 20      # default: memory is read this long after start (--settle)
IDLE_S = 60        # default: idle cost is summed over this long (--idle)
QUICK_SETTLE_S = 5
QUICK_IDLE_S = 10
FAR_AHEAD_S = 6 * 3600
LIBFAKETIME = next(iter(sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))), "libfaketime.so.1")

# ---------------------------------------------------------------- goals

# What Tovaro is measured against: the report's summary and the README quote
# this table (--goals-markdown prints it). GOAL_FIGURES names each figure that
# has a goal (its key is that of a row of the report's summary); GOALS holds
# the goals, a figure may have several. test(f) -> True (met), False (not met)
# or None (not measured), where f has "tovaro", "peer" and "bare" (the bare
# 1 s tick, bench_bareticker), each a stats() tuple (median, min, max, count)
# or None, and "runs", Tovaro's counted runs (None for a run without a
# value). Idle figures come to the test per minute.
GOAL_FIGURES = {
    "ring": "1. Ring latency, alarm second to first audible sample (ms)",
    "start": "2. Start latency, play request to first audible sample (ms)",
    "startup": "3. Start-up, exec to first MapNotify (ms)",
    "rss": f"4. RSS {SETTLE_S} s after start, an MP3 armed (MB)",
    "pss": f"4. PSS {SETTLE_S} s after start, an MP3 armed (MB)",
    "pss_stage": f"4. PSS {SETTLE_S} s after start, shared pages counted among the stage's processes only (MB)",
    "idle_cpu": "5. Idle CPU per minute, all threads (ms)",
    "idle_wake": "5. Idle wakeups per minute (voluntary context switches, all threads)",
    "activate_1mb": "6. Activation (restore + open + arm), settings file 1 MB (ms)",
    "open_1h": "6. Open of the 1 h song, mpv started, as in the program (ms)",
}
Goal = collections.namedtuple("Goal", "figure text test")


def _median_at_most(limit):
    return lambda f: None if f["tovaro"] is None else f["tovaro"][0] <= limit


def _within_peer(factor):
    return lambda f: (None if f["tovaro"] is None or f.get("peer") is None
                      else f["tovaro"][0] <= factor * f["peer"][0])


def _within_bare(factor):
    return lambda f: (None if f["tovaro"] is None or f.get("bare") is None
                      else f["tovaro"][0] <= factor * f["bare"][0])


def _ring_met(f):
    t = f["tovaro"]
    return None if t is None else t[0] <= 550 and t[2] <= 1050 and t[3] == len(f["runs"])


GOALS = [
    Goal("ring", "median ≤ 550, every run ≤ 1050", _ring_met),
    Goal("ring", "median ≤ 30", _median_at_most(30)),
    Goal("start", "median ≤ 50", _median_at_most(50)),
    Goal("startup", "median ≤ 150", _median_at_most(150)),
    Goal("rss", "≤ 70", _median_at_most(70)),
    Goal("rss", "≤ 0.9 × the peer's", _within_peer(0.9)),
    Goal("pss", "≤ 50", _median_at_most(50)),
    Goal("pss", "≤ 0.9 × the peer's", _within_peer(0.9)),
    Goal("pss_stage", "≤ 0.9 × the peer's", _within_peer(0.9)),
    Goal("idle_cpu", "≤ 25", _median_at_most(25)),
    Goal("idle_cpu", "≤ 1.5 × the bare 1 s tick", _within_bare(1.5)),
    Goal("idle_wake", "≤ 70", _median_at_most(70)),
    Goal("activate_1mb", "≤ 50 at 1 MB", _median_at_most(50)),
    Goal("open_1h", "≤ 100 for 1 h", _median_at_most(100)),
]


def goal_text(figure):
    """The goals of one figure as the report and the README show them ("" if
    it has none)."""
    return "; ".join(g.text for g in GOALS if g.figure == figure)


def goal_verdict(figure, f):
    """Whether each goal of one figure is met by its measurements f."""
    verdict = {True: "yes", False: "**no**", None: "n/a"}
    return "; ".join(verdict[g.test(f)] for g in GOALS if g.figure == figure)


def goals_markdown():
    """GOALS as a Markdown table, one row per figure, for the README."""
    L = ["| Figure | Goal |", "|---|---|"]
    for figure, name in GOAL_FIGURES.items():
        L.append(f"| {name} | {goal_text(figure)} |")
    return "\n".join(L) + "\n"


# Experiments: bench/experiments/MODULE.py, run only on request
# (--experiments). Each module has measure(bench, quick) -> data (JSON-able)
# and section(data) -> the lines of its report, bench/results-NAME.md.
EXPERIMENTS = {
    "mpv-variants": ("mpv_variants", "The player's mpv set-up, one change at a time (`bench_mpvprobe`)"),
}


def log(*a):
    print("[bench]", *a, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- helpers

class Recorder:
    """bench/tools/onset.py running: tells when sound starts on the sink."""

    def __init__(self):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "tools", "onset.py")],
            stdout=subprocess.PIPE, text=True, bufsize=1)
        self.onsets = []
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        if not self.ready.wait(10):
            raise RuntimeError("the recorder (parec) did not start")

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if parts and parts[0] == "ready":
                self.ready.set()
            elif parts and parts[0] == "onset":
                self.onsets.append(float(parts[1]))

    def first_after(self, t, timeout):
        end = time.time() + timeout
        while time.time() < end:
            for o in self.onsets:
                if o >= t:
                    return o
            time.sleep(0.02)
        return None

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(3)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def stop_process(proc, grace=3.0):
    """Stops a program started in a session of its own, with all it started."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def stop_pid(pid, grace=3.0):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    end = time.time() + grace
    while time.time() < end:
        if not os.path.exists(f"/proc/{pid}") or _is_zombie(pid):
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def settings_text(bench_bin, hour, minute, interval, song):
    """The settings file the program writes for this alarm, as text: made by
    bench_settings from the program's own table of keys."""
    return subprocess.run([os.path.join(bench_bin, "bench_settings"), str(hour), str(minute), str(interval), song],
                          check=True, stdout=subprocess.PIPE).stdout.decode("utf-8", "surrogateescape")


def rollup(pid):
    out = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            m = re.match(r"(Rss|Pss):\s+(\d+) kB", line)
            if m:
                out[m.group(1).lower()] = int(m.group(2))
    return out


PAGE = os.sysconf("SC_PAGE_SIZE")


def _frames(pid):
    """The page frames of pid's resident pages, one entry per mapping of a
    frame (None when they cannot be read: frame numbers need root)."""
    frames = []
    try:
        with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            for line in maps:
                if line.rstrip().endswith("[vsyscall]"):
                    continue
                start, end = (int(x, 16) for x in line.split()[0].split("-"))
                pagemap.seek(start // PAGE * 8)
                for (entry,) in struct.iter_unpack("<Q", pagemap.read((end - start) // PAGE * 8)):
                    if entry >> 63:  # present
                        frames.append(entry & ((1 << 55) - 1))
    except OSError:
        return None
    if frames and not any(frames):
        return None
    return frames


def stage_pids():
    """The stage's processes: those that run with its XDG_RUNTIME_DIR (the
    sound server, the X server, the window manager, D-Bus, the programs)."""
    mark = ("XDG_RUNTIME_DIR=" + os.environ.get("XDG_RUNTIME_DIR", "")).encode()
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if mark in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def stage_pss(pid):
    """pid's proportional set size in KiB with each shared page divided among
    the stage's processes that map it, not among whatever else the machine
    runs: a figure that other programs sharing Qt cannot lower. None when
    frame numbers cannot be read."""
    own = _frames(pid)
    if own is None:
        return None
    count = collections.Counter(own)
    for other in stage_pids():
        if other != pid:
            count.update(set(_frames(other) or ()) & count.keys())
    return sum(PAGE / count[frame] for frame in own) / 1024


def thread_stats(pid):
    """tid -> (name, cpu ns from schedstat, voluntary context switches)"""
    stats = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"{base}/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0])
            vol = 0
            with open(f"{base}/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        vol = int(line.split()[1])
            stats[tid] = (name, cpu, vol)
        except OSError:
            pass
    return stats


def idle_cost(pid, seconds):
    before = thread_stats(pid)
    time.sleep(seconds)
    after = thread_stats(pid)
    per_thread = {}
    cpu = vol = 0
    for tid, (name, c, v) in after.items():
        c0, v0 = (before[tid][1], before[tid][2]) if tid in before else (0, 0)
        dc, dv = c - c0, v - v0
        cpu += dc
        vol += dv
        key = name
        n = 2
        while key in per_thread:
            key = f"{name} #{n}"
            n += 1
        per_thread[key] = (dc / 1e6, dv)
    return cpu / 1e6, vol, per_thread


def stats(values):
    vals = [v for v in values if v is not None]
    if not vals:
        return None
    return statistics.median(vals), min(vals), max(vals), len(vals)


def fmt(st, unit="", digits=0):
    if st is None:
        return "n/a"
    med, lo, hi, n = st
    f = f"{{:.{digits}f}}"
    return f"{f.format(med)}{unit} ({f.format(lo)}–{f.format(hi)})"


def ratio(a, b):
    if a is None or b is None or b[0] == 0:
        return "n/a"
    return f"{a[0] / b[0]:.2f}"


# ---------------------------------------------------------------- the stage

class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.work = os.path.abspath(args.work)
        self.bin = os.path.join(self.build, "bench")
        self.tovaro_dir = os.path.join(self.work, "tovaro")
        self.tovaro = os.path.join(self.tovaro_dir, "tovaro")
        self.ini = os.path.join(self.tovaro_dir, "VeVazer.ini")
        os.makedirs(self.tovaro_dir, exist_ok=True)
        shutil.copy2(os.path.join(self.build, "tovaro"), self.tovaro)
        self.songs = os.path.join(self.work, "songs")
        os.makedirs(self.songs, exist_ok=True)
        self.settle_s = args.settle
        self.idle_s = args.idle
        self.results = {}
        self.commands = []

    def note_command(self, what, cmd):
        self.commands.append((what, cmd))

    # --- songs
    def make_songs(self):
        self.song3 = os.path.join(self.songs, "tone-3s.mp3")
        # The same tone in a format only the libmpv engine reads.
        self.song3_m4a = os.path.join(self.songs, "tone-3s.m4a")
        self.song1h = os.path.join(self.songs, "tone-1h.mp3")
        if not os.path.exists(self.song3):
            subprocess.run(f"sox -n -r 44100 -c 2 -b 16 -t wav - synth 3 sine 440 gain -6 "
                           f"| lame --quiet -b 128 - '{self.song3}'", shell=True, check=True)
        if not os.path.exists(self.song3_m4a):
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", self.song3, "-c:a", "aac", "-b:a", "128k",
                            self.song3_m4a], check=True)
        if not os.path.exists(self.song1h):
            log("making the 1-hour song (about 20 s)")
            subprocess.run(f"sox -n -r 44100 -c 1 -b 16 -t wav - synth 3600 sine 440 gain -6 "
                           f"| lame --quiet -b 64 -m m - '{self.song1h}'", shell=True, check=True)
        self.note_command("songs", "sox -n -r 44100 -c 2 -b 16 -t wav - synth 3 sine 440 gain -6 | "
                          "lame -b 128 - tone-3s.mp3; the same with synth 3600, mono, -b 64 for tone-1h.mp3; "
                          "ffmpeg -i tone-3s.mp3 -c:a aac -b:a 128k tone-3s.m4a")

    # --- Tovaro's settings file
    def write_ini(self, hour, minute, song, other_bytes=0, path=None):
        path = path or self.ini
        with open(path, "w") as f:
            written = 0
            n = 0
            while written < other_bytes:
                block = (f"[Other{n:07d}]\nName=Unrelated section number {n}\n"
                         f"Path=C:\\Users\\someone\\Music\\album {n % 97}\\track {n}.mp3\n\n")
                f.write(block)
                written += len(block)
                n += 1
            f.write(settings_text(self.bin, hour, minute, 90, song))

    # --- the peer's settings
    def set_peer(self, alarm_epoch, song):
        lt = time.localtime(alarm_epoch)
        sets = [
            (f"{PEER_SCHEMA}.alarm:{PEER_ALARM_PATH}", "type", "clock"),
            (f"{PEER_SCHEMA}.alarm:{PEER_ALARM_PATH}", "repeat", "[]"),
            (f"{PEER_SCHEMA}.alarm:{PEER_ALARM_PATH}", "time",
             str(lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec)),
            (f"{PEER_SCHEMA}.alarm:{PEER_ALARM_PATH}", "timestamp", str(int(alarm_epoch))),
            (f"{PEER_SCHEMA}.alarm:{PEER_ALARM_PATH}", "message", "bench"),
            (f"{PEER_SCHEMA}.alarm:{PEER_ALARM_PATH}", "notify-type", "sound"),
            (f"{PEER_SCHEMA}.alarm:{PEER_ALARM_PATH}", "sound-file", "file://" + song),
            (f"{PEER_SCHEMA}.alarm:{PEER_ALARM_PATH}", "sound-repeat", "false"),
            (f"{PEER_SCHEMA}.alarm:{PEER_ALARM_PATH}", "active", "true"),
            (PEER_SCHEMA, "alarms", "[0]"),
            (PEER_SCHEMA, "gconf-migrated", "true"),
            (PEER_SCHEMA, "show-label", "false"),
        ]
        for schema, key, value in sets:
            subprocess.run(["gsettings", "set", schema, key, value], check=True)
        got = subprocess.run(["gsettings", "get", f"{PEER_SCHEMA}.alarm:{PEER_ALARM_PATH}", "timestamp"],
                             capture_output=True, text=True, check=True).stdout.split()[-1]
        if int(got) != int(alarm_epoch):
            raise RuntimeError("gsettings did not keep the peer's alarm (no dconf on the session bus?)")

    def set_far_alarm(self, prog):
        t = time.time() + FAR_AHEAD_S
        lt = time.localtime(t)
        if prog == "bareticker":
            return
        if prog == "tovaro-nosong":
            self.write_ini(lt.tm_hour, lt.tm_min, "")
        elif prog == "tovaro":
            self.write_ini(lt.tm_hour, lt.tm_min, self.song3)
        elif prog == "tovaro-m4a":
            self.write_ini(lt.tm_hour, lt.tm_min, self.song3_m4a)
        else:
            self.set_peer(int(t) - int(t) % 60, self.song3)

    def command(self, prog):
        if prog == "bareticker":
            return [os.path.join(self.bin, "bench_bareticker")]
        return ["alarm-clock-applet"] if prog == "peer" else [self.tovaro]

    def random_bus_phase(self, env):
        """GLib runs every one-second timeout (the peer's alarm check) at a
        fixed offset within the second, hashed from DBUS_SESSION_BUS_ADDRESS,
        so that in one D-Bus session the peer would always fire at the same
        phase. A different, equivalent address per run (a missing socket
        first, then the session's own) samples that phase as users' sessions
        do, just as Tovaro's tick phase is sampled by launching it at a random
        moment."""
        env = dict(env)
        tag = random.getrandbits(64)
        env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.work}/no-bus-{tag:016x};" + \
            os.environ["DBUS_SESSION_BUS_ADDRESS"]
        return env

    @staticmethod
    def faked(env, offset):
        """libfaketime preloaded into the program itself (the faketime wrapper
        would stand between us and the program's pid): FAKETIME=+Ns."""
        env = dict(env)
        env["LD_PRELOAD"] = LIBFAKETIME
        env["FAKETIME"] = f"+{offset}s"
        return env

    def alternate(self, count, body):
        """Runs body(prog, i) for both programs count times, alternating which
        goes first; i = 0 is the warm-up."""
        for i in range(count):
            order = ("peer", "tovaro") if i % 2 == 0 else ("tovaro", "peer")
            for prog in order:
                body(prog, i)

    # ------------------------------------------------------------ figures

    def check_faketime(self):
        """QDateTime and QTimer under faketime with a whole-second offset."""
        offset = 1000
        start = time.time()
        p = subprocess.Popen([os.path.join(self.bin, "bench_clockprobe")], env=self.faked(os.environ, offset),
                             stdout=subprocess.PIPE, text=True, bufsize=1)
        lines = []
        for line in p.stdout:
            lines.append((time.time(), line.split()))
        p.wait()
        now = next(float(v[1]) for t, v in lines if v[0] == "now")
        ticks = [(t, float(v[1])) for t, v in lines if v[0] == "tick"]
        shift = now / 1000 - start
        gaps = [(b[0] - a[0]) * 1000 for a, b in zip(ticks, ticks[1:])]
        fake_gaps = [(b[1] - a[1]) for a, b in zip(ticks, ticks[1:])]
        tick_shift = [(v / 1000 - t) for t, v in ticks]
        ok = abs(shift - offset) < 1 and all(abs(g - 1000) < 60 for g in gaps) \
            and all(abs(s - offset) < 0.1 for s in tick_shift)
        self.results["faketime"] = dict(shift=shift, gaps=gaps, fake_gaps=fake_gaps,
                                        tick_shift=tick_shift, ok=ok)
        self.note_command("faketime check", f"LD_PRELOAD=libfaketime.so.1 FAKETIME=+{offset}s "
                          "build/dev/bench/bench_clockprobe")
        log(f"faketime: QDateTime shifted by {shift:.3f} s, tick gaps {['%.0f' % g for g in gaps]} ms")
        if not ok:
            raise RuntimeError("Qt does not follow faketime's offset: ring latency cannot be measured")

    def ring_once(self, prog, song):
        """Sets prog's alarm for the next whole fake minute and starts prog
        under libfaketime shifted so that this minute comes about 5 s from
        now, at a random phase of the real second; listens for the first
        audible sample. The peer writes its debug log to peer-ring.log (see
        peer_log_times). Returns the real time the alarm was due, the fake
        local time of the alarm and the onset's real time (None: no sound)."""
        time.sleep(random.uniform(0, 1))  # launch at a random phase of the second
        t_real = int(time.time()) + 5
        offset = (60 - t_real % 60) % 60 + 60
        alarm = t_real + offset            # a whole fake minute, HH:MM:00
        lt = time.localtime(alarm)
        if prog == "tovaro":
            self.write_ini(lt.tm_hour, lt.tm_min, song)
        else:
            self.set_peer(alarm, song)
        rec = Recorder()
        env = self.random_bus_phase(os.environ)
        logf = None
        if prog == "peer":
            env["G_MESSAGES_DEBUG"] = "alarm-clock-applet"  # GLib writes these to stdout
            logf = open(os.path.join(self.work, "peer-ring.log"), "w")
        proc = subprocess.Popen(self.command(prog), env=self.faked(env, offset), stdout=logf or subprocess.DEVNULL,
                                stderr=logf or subprocess.DEVNULL, start_new_session=True)
        onset = rec.first_after(t_real - 0.2, t_real + 4 - time.time())
        time.sleep(0.3)
        stop_process(proc)
        rec.stop()
        if logf:
            logf.close()
        return t_real, lt, onset

    def fig_ring(self, runs, song=None, key="ring"):
        """Figure 1: from the alarm second to the first audible sample."""
        song = song or self.song3
        out = {"tovaro": [], "peer": [], "peer_start": [], "peer_open": []}

        def run(prog, i):
            t_real, lt, onset = self.ring_once(prog, song)
            lat = None if onset is None else (onset - t_real) * 1000
            extra = ""
            if prog == "peer":
                ding, start_player, playing = self.peer_log_times(t_real, lt)
                if ding is not None and onset is not None:
                    extra = f" (alarm fired +{(ding - t_real) * 1000:.0f} ms, then audible after " \
                            f"{(onset - ding) * 1000:.0f} ms)"
                    if i > 0:
                        out["peer_start"].append((onset - ding) * 1000)
                if start_player is not None and playing is not None and i > 0:
                    out["peer_open"].append((playing - start_player) * 1000)
            log(f"{key} {prog} run {i}{' (warm-up)' if i == 0 else ''}: "
                f"{'no sound' if lat is None else f'{lat:.0f} ms'}{extra}")
            if i > 0:
                out[prog].append(lat)
        self.alternate(runs + 1, run)
        self.results[key] = out
        self.note_command(key, "LD_PRELOAD=libfaketime.so.1 FAKETIME=+Ns build/dev/tovaro (VeVazer.ini: HR/MIN of the fake "
                          "minute) and the same for alarm-clock-applet (gsettings), bench/tools/onset.py on the "
                          "null sink's monitor")

    def peer_log_times(self, t_real, alarm_lt):
        """Real times of the peer's 'alarm() DING!', 'Start player' and
        'player_changed to 2' debug lines (their stamps are fake local time)."""
        alarm_tod = alarm_lt.tm_hour * 3600 + alarm_lt.tm_min * 60 + alarm_lt.tm_sec
        found = {}
        with open(os.path.join(self.work, "peer-ring.log")) as f:
            for line in f:
                m = re.search(r"(\d\d):(\d\d):(\d\d\.\d+): .*?(alarm\(\) DING!|alarm\(\) Start player|"
                              r"player_changed to 2)", line)
                if m and m.group(4) not in found:
                    tod = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
                    delta = (tod - alarm_tod + 43200) % 86400 - 43200
                    found[m.group(4)] = t_real + delta
        return (found.get("alarm() DING!"), found.get("alarm() Start player"),
                found.get("player_changed to 2"))

    def fig_start(self, runs):
        """Figure 2, Tovaro: in-process, play() to the first audible sample."""
        out = []
        calls = []
        for i in range(runs + 1):
            rec = Recorder()
            p = subprocess.run([os.path.join(self.bin, "bench_player"), "start", self.song3, "3000", "800"],
                               capture_output=True, text=True)
            vals = dict(line.split(None, 1) for line in p.stdout.splitlines() if line.strip())
            t_play = float(vals["play"])
            onset = rec.first_after(t_play, 3)
            rec.stop()
            lat = None if onset is None else (onset - t_play) * 1000
            log(f"start tovaro run {i}: {lat} ms (play() returned in {vals.get('call', '?').strip()} ms)")
            if i > 0:
                out.append(lat)
                calls.append(float(vals["call"]))
        self.results["start"] = {"tovaro": out, "calls": calls}
        self.note_command("start", "build/dev/bench/bench_player start tone-3s.mp3 3000 800 "
                          "(song open and paused for 3 s, then play()), onset.py on the monitor")

    def fig_startup(self, runs):
        """Figure 3: exec to the first MapNotify of the main window."""
        out = {"tovaro": [], "peer": []}

        def run(prog, i):
            self.set_far_alarm(prog)
            p = subprocess.run([os.path.join(self.bin, "xlaunch"), "-t", "15", "--"] + self.command(prog),
                               capture_output=True, text=True)
            ms = pid = None
            for line in p.stdout.splitlines():
                parts = line.split()
                if parts[0] == "pid":
                    pid = int(parts[1])
                elif parts[0] == "map":
                    ms = float(parts[1])
            time.sleep(1.0)
            if pid:
                stop_pid(pid)
            log(f"startup {prog} run {i}: {ms} ms")
            if i > 0:
                out[prog].append(ms)
        self.alternate(runs + 1, run)
        out["tovaro-nosong"] = []
        for i in range(max(3, runs // 2) + 1):
            run("tovaro-nosong", i)
        self.results["startup"] = out
        self.note_command("startup", "build/dev/bench/xlaunch -- PROGRAM (MapNotify of the frame on the root "
                          "window, listener set up before the fork)")

    def fig_memory_idle(self, runs):
        """Figures 4 and 5: RSS/PSS settle_s after start, then idle_s of idle cost."""
        out = {p: {"rss": [], "pss": [], "pss_stage": [], "cpu": [], "wake": [], "threads": []}
               for p in ("tovaro", "peer", "tovaro-nosong", "tovaro-m4a", "bareticker")}

        def run(prog, i):
            self.set_far_alarm(prog)
            proc = subprocess.Popen(self.command(prog), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
            time.sleep(self.settle_s)
            mem = rollup(proc.pid)
            pss_stage = stage_pss(proc.pid)
            cpu, wake, threads = idle_cost(proc.pid, self.idle_s)
            alive = proc.poll() is None
            stop_process(proc)
            log(f"memory/idle {prog} run {i}: RSS {mem['rss'] / 1024:.1f} MB PSS {mem['pss'] / 1024:.1f} MB, "
                f"{cpu:.1f} ms CPU, {wake} wakeups in {self.idle_s} s{'' if alive else ' (EXITED)'}")
            if i > 0:
                o = out[prog]
                o["rss"].append(mem["rss"] / 1024)
                o["pss"].append(mem["pss"] / 1024)
                if pss_stage is not None:
                    o["pss_stage"].append(pss_stage / 1024)
                o["cpu"].append(cpu)
                o["wake"].append(wake)
                o["threads"].append(threads)
        self.alternate(runs + 1, run)
        for i in range(max(2, runs // 2) + 1):
            run("tovaro-nosong", i)
        for i in range(max(2, runs // 2) + 1):
            run("tovaro-m4a", i)
        for i in range(max(2, runs // 2) + 1):
            run("bareticker", i)
        self.results["memidle"] = out
        self.note_command("memory", f"/proc/PID/smaps_rollup {self.settle_s} s after the start; the stage's PSS "
                          "from /proc/PID/pagemap of the program and of every process with the stage's "
                          "XDG_RUNTIME_DIR (each resident frame divided by its mappings among them)")
        self.note_command("idle", f"sum over /proc/PID/task/*: schedstat (1st field) and "
                          f"voluntary_ctxt_switches, difference over {self.idle_s} s, from {self.settle_s} s on")

    def fig_libmpv(self, runs):
        """Figure 7: the open of a song only libmpv reads, with a 16 ms frame
        timer running (the longest gap between frames during the open), and
        RSS after a refused MIDI file."""
        opens, gaps, rss = [], [], []
        midi = os.path.join(self.songs, "empty.mid")
        with open(midi, "wb") as f:
            f.write(b"MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\4\0\xff\x2f\0")
        for i in range(runs + 1):
            p = subprocess.run([os.path.join(self.bin, "bench_player"), "open-frames", self.song3_m4a, "3"],
                               capture_output=True, text=True)
            for line in p.stdout.splitlines():
                parts = line.split()
                if len(parts) == 5 and parts[0] == "open" and i > 0:
                    opens.append(float(parts[2]))
                    gaps.append(float(parts[4]))
            q = subprocess.run([os.path.join(self.bin, "bench_player"), "rss-refused", midi],
                               capture_output=True, text=True)
            vals = dict(line.split(None, 1) for line in q.stdout.splitlines() if line.strip())
            log(f"libmpv run {i}: {p.stdout.strip()!r}, RSS after a refused MIDI {vals.get('rss', '?')} kB")
            if i > 0 and "rss" in vals:
                rss.append(float(vals["rss"]) / 1024)
        self.results["libmpv"] = {"open": opens, "maxgap": gaps, "rss_refused": rss}
        self.note_command("libmpv", "build/bench/bench_player open-frames tone-3s.m4a 3 (each open with a 16 ms "
                          "timer running: the open's time and the longest gap between two timer events); "
                          "bench_player rss-refused empty.mid (VmRSS 1 s after the refusal)")

    def fig_growth(self, runs):
        """Figure 6: activation with big settings files; open of 3 s / 1 h songs."""
        act_dir = os.path.join(self.work, "activate")
        os.makedirs(act_dir, exist_ok=True)
        act_bin = os.path.join(act_dir, "bench_activate")
        shutil.copy2(os.path.join(self.bin, "bench_activate"), act_bin)
        sizes = [("1 KB", 1024), ("1 MB", 1024 ** 2), ("10 MB", 10 * 1024 ** 2)]
        lt = time.localtime(time.time() + FAR_AHEAD_S)
        act = {}
        shown = {}
        exec_song = {}
        for label, size in sizes:
            self.write_ini(lt.tm_hour, lt.tm_min, self.song3, size, os.path.join(act_dir, "VeVazer.ini"))
            self.write_ini(lt.tm_hour, lt.tm_min, self.song3, size)
            act[label] = []
            shown[label] = []
            exec_song[label] = []
            for i in range(runs + 1):
                p = subprocess.run([act_bin], capture_output=True, text=True)
                m = re.search(r"activate ([\d.]+) shown ([\d.]+) armed (\d)", p.stdout)
                ms = float(m.group(1)) if m and m.group(3) == "1" else None
                shown_ms = float(m.group(2)) if m and m.group(3) == "1" else None
                # The program itself: from exec to mpv opening the song.
                x = subprocess.run([os.path.join(self.bin, "xlaunch"), "-t", "20", "-w", self.ini,
                                    "-w", self.song3, "--", self.tovaro], capture_output=True, text=True)
                opens = {}
                pid = None
                for line in x.stdout.splitlines():
                    parts = line.split()
                    if parts[0] == "pid":
                        pid = int(parts[1])
                    elif parts[0] == "open":
                        opens[parts[2]] = float(parts[1])
                time.sleep(0.5)
                if pid:
                    stop_pid(pid)
                song_ms = opens.get(self.song3)
                ini_ms = opens.get(self.ini)
                log(f"activation {label} run {i}: in-process {ms} ms (show to armed {shown_ms} ms); "
                    f"exec to settings read {ini_ms} ms, "
                    f"to song opened {song_ms} ms")
                if i > 0:
                    act[label].append(ms)
                    shown[label].append(shown_ms)
                    exec_song[label].append(song_ms)
        self.write_ini(lt.tm_hour, lt.tm_min, self.song3)
        opens = {}
        def open_times(mode, song):
            p = subprocess.run([os.path.join(self.bin, "bench_player"), mode, song, "2"],
                               capture_output=True, text=True)
            return {int(m.group(1)): float(m.group(2)) for m in re.finditer(r"open (\d+) ([\d.]+)", p.stdout)}

        for label, song in (("3 s", self.song3), ("1 h", self.song1h)):
            cold, started, warm = [], [], []
            for i in range(runs + 1):
                vals = open_times("open", song)
                ready = open_times("open-started", song)
                log(f"open {label} run {i}: first {vals.get(1)} ms, again {vals.get(2)} ms; "
                    f"first with mpv started {ready.get(1)} ms")
                if i > 0:
                    cold.append(vals.get(1))
                    warm.append(vals.get(2))
                    started.append(ready.get(1))
            opens[label] = {"cold": cold, "started": started, "warm": warm}
        self.results["growth"] = {"activate": act, "shown": shown, "exec_song": exec_song, "open": opens}
        self.note_command("activation", "build/dev/bench/bench_activate copied beside a VeVazer.ini whose "
                          "[Prayer] section follows 1 KB/1 MB/10 MB of other sections, run on the bench's X display "
                          "(the window shown; from its first WindowActivate, and from show(), to the tick armed); and build/dev/bench/xlaunch -w VeVazer.ini -w SONG -- tovaro "
                          "(inotify: first opens of the settings file and the song, from exec)")
        self.note_command("open", "build/dev/bench/bench_player open-started SONG 2 (MediaPlayer::prepare(), 2 s, "
                          "then MediaPlayer::open()) and build/dev/bench/bench_player open SONG 2 "
                          "(MediaPlayer::open(), first in a fresh process, then again)")

    def peer_open_1h(self, runs):
        """The peer opens its song only when the alarm fires: from its
        'alarm() DING!' to the first audible sample, with the 1-hour song
        (with the 3 s song this is figure 2's peer column)."""
        vals = []
        for i in range(runs + 1):
            t_real, lt, onset = self.ring_once("peer", self.song1h)
            ding, _, _ = self.peer_log_times(t_real, lt)
            ms = None if ding is None or onset is None else (onset - ding) * 1000
            log(f"peer 1 h song run {i}: alarm fired to audible {ms} ms")
            if i > 0:
                vals.append(ms)
        self.results["peer_1h"] = vals


def platform_line():
    try:
        with open("/etc/os-release") as f:
            name = re.search(r'PRETTY_NAME="([^"]+)"', f.read()).group(1)
    except (OSError, AttributeError):
        name = "Linux"
    return f"{name}, kernel {os.uname().release}"


def peer_version():
    try:
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}", "alarm-clock-applet"],
                              capture_output=True, text=True).stdout.strip()
    except OSError:
        return "?"



# ---------------------------------------------------------------- the report

# A report is rendered from what a run measured, kept as JSON beside it:
# {"meta": {date, minutes, cores, platform, peer, runs_lat, runs, quick,
# settle_s, idle_s}, "results": Bench.results, "commands": Bench.commands};
# an experiment's has "experiment" (its name) and "data" in place of
# "results". Each section below is a function of that report, returning
# its lines.

def report_meta(args, started):
    return dict(date=f"{datetime.datetime.now():%Y-%m-%d %H:%M}", minutes=(time.time() - started) / 60,
                cores=os.cpu_count(), platform=platform_line(), peer=peer_version(), runs_lat=args.runs_lat,
                runs=args.runs, quick=args.quick, settle_s=args.settle, idle_s=args.idle)


def section_header(rep):
    m = rep["meta"]
    L = []
    w = L.append
    w("# Bench results\n")
    w(f"Written by `make bench` (bench/run.sh, bench/run.py) on {m['date']}, "
      f"{m['runs_lat']} counted runs per program for latencies and {m['runs']} for the other "
      f"figures, each after one warm-up run; the two programs ran in alternation. Median (min–max). "
      f"Ratio = Tovaro / peer (below 1: Tovaro is faster or smaller). Total bench time "
      f"{m['minutes']:.0f} min.\n")
    L += machine_lines(m)
    return L


def machine_lines(m):
    L = [f"Machine: {m['cores']} cores, {m['platform']}. Stage: Xvfb, openbox, a PulseAudio null sink "
         f"(private daemon), a private D-Bus session; peer: alarm-clock-applet {m['peer']}.\n"]
    if m["quick"]:
        L.append("**Smoke run (BENCH_QUICK): too few runs to quote.**\n")
    return L


def per_minute(st, seconds):
    return None if st is None else (st[0] * 60 / seconds, st[1] * 60 / seconds, st[2] * 60 / seconds, st[3])


def section_summary(rep):
    r, m = rep["results"], rep["meta"]
    settle_s, idle_s = m["settle_s"], m["idle_s"]
    L = []
    w = L.append
    ring = r.get("ring", {})
    start = r.get("start", {})
    su = r.get("startup", {})
    mi = r.get("memidle", {})
    gr = r.get("growth", {})
    rows = []

    def add(fig, tv, pv, goal=None, unit="", digits=0, measured=None):
        """One row; goal: the GOALS figure it is tested against, with the
        measurements `measured` (default: these two)."""
        text = verdict = ""
        if goal:
            text = goal_text(goal)
            verdict = goal_verdict(goal, measured or {"tovaro": tv, "peer": pv})
        rows.append((fig, fmt(tv, unit, digits), fmt(pv, unit, digits), ratio(tv, pv), text, verdict))

    if ring:
        tv, pv = stats(ring["tovaro"]), stats(ring["peer"])
        add("1. Ring latency, alarm second to first audible sample (ms)", tv, pv, "ring",
            measured={"tovaro": tv, "peer": pv, "runs": ring["tovaro"]})
    if start:
        tv, pv = stats(start["tovaro"]), stats(ring.get("peer_start", []))
        add("2. Start latency, play request to first audible sample (ms)¹", tv, pv, "start")
    if su:
        tv, pv = stats(su["tovaro"]), stats(su["peer"])
        add("3. Start-up, exec to first MapNotify (ms)", tv, pv, "startup")
    if mi:
        t, p = mi["tovaro"], mi["peer"]
        bare = mi.get("bareticker", {})
        add(f"4. RSS {settle_s} s after start (MB)", stats(t["rss"]), stats(p["rss"]), "rss", digits=1)
        add(f"4. PSS {settle_s} s after start (MB)", stats(t["pss"]), stats(p["pss"]), "pss", digits=1)
        if t.get("pss_stage"):
            add(f"4. PSS {settle_s} s after start, shared pages counted among the stage's processes (MB)",
                stats(t["pss_stage"]), stats(p.get("pss_stage", [])), "pss_stage", digits=1)
        for key, goal, label in (("cpu", "idle_cpu", f"5. Idle CPU over {idle_s} s, all threads (ms)"),
                                 ("wake", "idle_wake", f"5. Idle wakeups over {idle_s} s (voluntary context "
                                                       f"switches, all threads)")):
            tv, pv, bv = stats(t[key]), stats(p[key]), stats(bare.get(key, []))
            add(label, tv, pv, goal, digits=1 if key == "cpu" else 0,
                measured={"tovaro": per_minute(tv, idle_s), "peer": per_minute(pv, idle_s),
                          "bare": per_minute(bv, idle_s)})
    if gr:
        for label in ("1 KB", "1 MB", "10 MB"):
            tv = stats(gr["activate"][label])
            add(f"6. Activation (restore + open + arm), settings file {label} (ms)²", tv, None,
                "activate_1mb" if label == "1 MB" else None)
        for label in ("1 KB", "1 MB", "10 MB"):
            add(f"6. Show to armed, settings file {label} (ms)²", stats(gr["shown"][label]), None)
        for label in ("1 KB", "1 MB", "10 MB"):
            add(f"6. Exec to song opened, settings file {label} (ms)³", stats(gr["exec_song"][label]), None)
        peer_open = {"3 s": stats(ring.get("peer_start", [])), "1 h": stats(r.get("peer_1h", []))}
        for label in ("3 s", "1 h"):
            tv = stats(gr["open"][label].get("started", []))
            add(f"6. Open of the {label} song, mpv started, as in the program (ms)⁴", tv, peer_open[label],
                "open_1h" if label == "1 h" else None)
        for label in ("3 s", "1 h"):
            add(f"6. Open of the {label} song, first in a process, loading libmpv and starting mpv (ms)",
                stats(gr["open"][label]["cold"]), None)
        for label in ("3 s", "1 h"):
            add(f"6. Open of the {label} song, again (ms)", stats(gr["open"][label]["warm"]), None)

    lm = r.get("libmpv", {})
    if lm:
        add("7. Open of a song only libmpv reads, first in a process (ms)", stats(lm["open"][::3]), None)
        add("7. Open of a song only libmpv reads, again (ms)", stats(lm["open"][1::3] + lm["open"][2::3]), None)
        add("7. Longest time between two 16 ms frames during that open (ms)", stats(lm["maxgap"]), None)
        add("7. RSS 1 s after a refused MIDI file (MB)", stats(lm["rss_refused"]), None, digits=1)

    w("## Summary\n")
    w("| Figure | Tovaro | Peer | Ratio | Goal | Met |")
    w("|---|---|---|---|---|---|")
    for row in rows:
        w("| " + " | ".join(row) + " |")
    w("")
    w("¹ Tovaro: in-process, `bench_player` calls the program's `MediaPlayer::play()` on a song open and "
      "paused for 3 s. Peer: from its own log line `alarm() DING!` (stamped by GLib, to the ms) to the "
      "first audible sample, in the ring runs of figure 1: it builds its GStreamer pipeline only then.  ")
    w("² Timed in-process by `bench_activate`, which shows the program's window on the bench's display: "
      "from the window's first WindowActivate to the tick armed (the activation fills the lists, reads "
      "the settings file, its `[Prayer]` section after the other sections, opens the song, waiting for "
      "mpv where it has not finished starting, and arms the tick); and from `show()` to the tick "
      "armed (mpv starts on a worker thread from the window's first Show event). The peer keeps its "
      "settings in dconf: no counterpart.  ")
    w("³ The program itself, from exec to mpv's first open of the song file (inotify); includes start-up "
      "and the window's activation.  ")
    w("⁴ Tovaro: `MediaPlayer::open()` (loads the song paused) once mpv has started, as in the program, "
      "where mpv starts on a worker thread from the window's first Show event (`bench_player "
      "open-started`: `prepare()`, 2 s, then `open()`); the next row, the first open of a process "
      "without `prepare()`, includes loading libmpv and starting mpv. Peer: it opens the song only "
      "when the alarm fires, so its figure is from `alarm() DING!` to the first audible sample (open, "
      "preroll and start together; for the 3 s song the same runs as in ¹).\n")
    return L


def section_song_and_bare(rep):
    r, idle_s = rep["results"], rep["meta"]["idle_s"]
    su = r.get("startup", {})
    mi = r.get("memidle", {})
    L = []
    w = L.append
    if not (mi and su and mi["tovaro-nosong"]["rss"]):
        return L
    t, n = mi["tovaro"], mi["tovaro-nosong"]
    bare = mi.get("bareticker", {})
    w("## Tovaro with and without its song, and a bare 1 s tick\n")
    w("The same program with no `Song` in its settings file starts mpv (from the window's first Show "
      "event) but opens no song and leaves the tick off. `bench_bareticker` is a bare Qt window with "
      "the same precise 1000 ms timer and an empty handler: the floor of what any 1 s tick costs "
      "on this machine.\n")
    m4a = mi.get("tovaro-m4a", {})
    if m4a.get("rss"):
        w("With the same tone as AAC in MP4 (`tone-3s.m4a`), a format only libmpv reads, so that "
          "libmpv is loaded for it: RSS " + fmt(stats(m4a["rss"]), digits=1) + " MB, PSS "
          + fmt(stats(m4a["pss"]), digits=1) + " MB, idle CPU " + fmt(stats(m4a["cpu"]), digits=1)
          + f" ms/{idle_s} s, " + fmt(stats(m4a["wake"])) + f" wakeups/{idle_s} s.\n")
    w("| Figure | With the song open | Without a song | Difference of medians | Bare window, 1 s tick |")
    w("|---|---|---|---|---|")
    for label, a, b, c, d in (
            ("Start-up (ms)", su["tovaro"], su["tovaro-nosong"], [], 0),
            ("RSS (MB)", t["rss"], n["rss"], bare.get("rss", []), 1),
            ("PSS (MB)", t["pss"], n["pss"], bare.get("pss", []), 1),
            (f"Idle CPU (ms/{idle_s} s)", t["cpu"], n["cpu"], bare.get("cpu", []), 1),
            (f"Idle wakeups (/{idle_s} s)", t["wake"], n["wake"], bare.get("wake", []), 0)):
        sa, sb, sc = stats(a), stats(b), stats(c)
        diff = "n/a" if sa is None or sb is None else f"{sa[0] - sb[0]:.{d}f}"
        w(f"| {label} | {fmt(sa, digits=d)} | {fmt(sb, digits=d)} | {diff} | "
          f"{fmt(sc, digits=d) if sc else 'n/a'} |")
    w("")
    return L


def section_faketime(rep):
    ft = rep["results"].get("faketime")
    if not ft:
        return []
    return [f"faketime check (`FAKETIME=+1000s bench_clockprobe`, libfaketime preloaded): QDateTime was shifted by "
            f"{ft['shift']:.3f} s, three 1000 ms precise QTimer ticks came "
            f"{', '.join('%.0f' % g for g in ft['gaps'])} ms apart in real time, and each tick's QDateTime "
            f"was the real time + {', '.join('%.3f' % s for s in ft['tick_shift'])} s: "
            f"{'Qt follows the offset' if ft['ok'] else 'Qt does NOT follow the offset'}.\n"]


def section_runs(rep):
    r, idle_s = rep["results"], rep["meta"]["idle_s"]
    ring = r.get("ring", {})
    start = r.get("start", {})
    su = r.get("startup", {})
    mi = r.get("memidle", {})
    gr = r.get("growth", {})
    L = []
    w = L.append
    w("## Runs\n")

    def runs_line(name, vals, digits=0):
        f = f"{{:.{digits}f}}"
        w(f"- {name}: " + ", ".join("—" if v is None else f.format(v) for v in vals))
    if ring:
        runs_line("ring, Tovaro (ms)", ring["tovaro"])
        runs_line("ring, peer (ms)", ring["peer"])
        runs_line("peer, alarm fired to audible (ms)", ring["peer_start"])
        runs_line("peer, 'Start player' to its player's PLAYING notice, 3 s song (ms)", ring["peer_open"])
    if start:
        runs_line("start, Tovaro (ms)", start["tovaro"], 1)
        runs_line("start, time spent in play() (ms)", start["calls"], 2)
    if su:
        runs_line("start-up, Tovaro (ms)", su["tovaro"])
        runs_line("start-up, peer (ms)", su["peer"])
        runs_line("start-up, Tovaro without a song (ms)", su["tovaro-nosong"])
    if mi:
        for prog in ("tovaro", "peer", "tovaro-nosong", "tovaro-m4a", "bareticker"):
            o = mi.get(prog)
            if not o:
                continue
            runs_line(f"RSS, {prog} (MB)", o["rss"], 1)
            runs_line(f"PSS, {prog} (MB)", o["pss"], 1)
            if o.get("pss_stage"):
                runs_line(f"PSS among the stage's processes, {prog} (MB)", o["pss_stage"], 1)
            runs_line(f"idle CPU, {prog} (ms/{idle_s} s)", o["cpu"], 1)
            runs_line(f"idle wakeups, {prog} (/{idle_s} s)", o["wake"])
    if gr:
        for label, vals in gr["activate"].items():
            runs_line(f"activation, {label} (ms)", vals, 1)
        for label, vals in gr.get("shown", {}).items():
            runs_line(f"show to armed, {label} (ms)", vals, 1)
        for label, vals in gr["exec_song"].items():
            runs_line(f"exec to song opened, {label} (ms)", vals)
        for label, o in gr["open"].items():
            runs_line(f"open {label}, mpv started (ms)", o.get("started", []), 1)
            runs_line(f"open {label}, first (ms)", o["cold"], 1)
            runs_line(f"open {label}, again (ms)", o["warm"], 1)
    if "peer_1h" in r:
        runs_line("peer, alarm fired to audible, 1 h song (ms)", r["peer_1h"])
    w("")
    return L


def section_thread_idle(rep):
    mi, idle_s = rep["results"].get("memidle", {}), rep["meta"]["idle_s"]
    L = []
    w = L.append
    if not mi:
        return L
    w(f"## Idle cost per thread (median over the counted runs, per {idle_s} s)\n")
    for prog in ("tovaro", "peer", "tovaro-nosong"):
        names = {}
        for th in mi[prog]["threads"]:
            for nm, (c, v) in th.items():
                names.setdefault(nm, []).append((c, v))
        w(f"{prog}: " + "; ".join(
            f"`{nm}` {statistics.median(c for c, _ in vals):.1f} ms, "
            f"{statistics.median(v for _, v in vals):.0f} wakeups"
            for nm, vals in sorted(names.items(), key=lambda kv: -statistics.median(v for _, v in kv[1])))
          + "\n")
    return L


def section_experiments(rep):
    """Where the experiments are: they are not part of a bench run."""
    L = ["## Experiments\n",
         "Run only on request, on the same stage: `make bench-experiments` (`BENCH_QUICK=1` for a smoke "
         "run), which is `bench/run.sh BUILD --experiments [NAME,...]`; each writes "
         "`bench/results-NAME.md` and its measurements beside it as `bench/results-NAME.json`.\n"]
    for name, (module, title) in EXPERIMENTS.items():
        L.append(f"- {name} (`bench/experiments/{module}.py`): {title}.")
    L.append("")
    return L


def section_notes(rep):
    notes = os.path.join(HERE, "notes.md")
    if not os.path.exists(notes):
        return []
    with open(notes) as f:
        return [f.read().rstrip() + "\n"]


def section_commands(rep):
    L = ["## How each figure was measured\n"]
    for what, cmd in rep["commands"]:
        L.append(f"- {what}: {cmd}")
    L.append("")
    return L


SECTIONS = (section_header, section_summary, section_song_and_bare, section_faketime, section_runs,
            section_thread_idle, section_experiments, section_notes, section_commands)


def experiment_module(name):
    if name not in EXPERIMENTS:
        raise SystemExit(f"no experiment {name!r}; there are: {', '.join(EXPERIMENTS)}")
    return importlib.import_module(f"experiments.{EXPERIMENTS[name][0]}")


def render(rep):
    """The report's Markdown text."""
    L = []
    if "experiment" in rep:
        name = rep["experiment"]
        m = rep["meta"]
        L.append(f"# Bench experiment: {name}\n")
        L.append(f"Written by `make bench-experiments` (bench/run.sh, bench/run.py --experiments, "
                 f"bench/experiments/{EXPERIMENTS[name][0]}.py) on {m['date']}. Median (min–max). "
                 f"Total time {m['minutes']:.0f} min.\n")
        L += machine_lines(m)
        L += experiment_module(name).section(rep["data"])
        L += section_commands(rep)
    else:
        for section in SECTIONS:
            L += section(rep)
    return "\n".join(L)


def save(rep, path):
    """Writes the report to path and its measurements beside it (.json)."""
    with open(json_path(path), "w") as f:
        json.dump(rep, f, ensure_ascii=False, indent=1)
        f.write("\n")
    write_report(rep, path)


def write_report(rep, path):
    with open(path, "w") as f:
        f.write(render(rep))
    log(f"wrote {path}")


def json_path(path):
    return os.path.splitext(path)[0] + ".json"


FIGURES = ("ring", "start", "startup", "memidle", "growth", "peer1h", "libmpv")


def main():
    ap = argparse.ArgumentParser(description="Tovaro's bench (run it through bench/run.sh, make bench).")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--work", help="scratch directory (bench/run.sh makes one); needed to measure")
    ap.add_argument("--out", help="the report (default bench/results.md; with --report-from, the JSON's "
                                  "name with .md); the measurements go beside it as .json")
    ap.add_argument("--quick", action="store_true", help="smoke run: 2 counted runs, short settle and idle")
    ap.add_argument("--only", default="", help="comma-separated figures: " + ",".join(FIGURES))
    ap.add_argument("--settle", type=float, help=f"seconds from start to the memory reading (default "
                                                 f"{SETTLE_S}, quick {QUICK_SETTLE_S})")
    ap.add_argument("--idle", type=float, help=f"seconds the idle cost is summed over (default {IDLE_S}, "
                                               f"quick {QUICK_IDLE_S})")
    ap.add_argument("--experiments", nargs="?", const="all", metavar="NAME,...",
                    help="run the experiments (all, or those named: " + ",".join(EXPERIMENTS) + ") instead of "
                         "the figures; each writes OUT's name with -NAME (bench/results-NAME.md)")
    ap.add_argument("--report-from", metavar="JSON", help="measure nothing: render the report from the "
                                                          "measurements a run saved")
    ap.add_argument("--goals-markdown", action="store_true", help="print the goals as a Markdown table")
    args = ap.parse_args()

    if args.goals_markdown:
        sys.stdout.write(goals_markdown())
        return
    if args.report_from:
        with open(args.report_from) as f:
            rep = json.load(f)
        write_report(rep, args.out or os.path.splitext(args.report_from)[0] + ".md")
        return
    if not args.work:
        ap.error("--work is needed to measure (run the bench through bench/run.sh)")
    out = args.out or os.path.join(HERE, "results.md")
    args.runs_lat = 2 if args.quick else 10
    args.runs = 1 if args.quick else 5
    if args.settle is None:
        args.settle = QUICK_SETTLE_S if args.quick else SETTLE_S
    if args.idle is None:
        args.idle = QUICK_IDLE_S if args.quick else IDLE_S
    # Whole seconds are written as such in the report (20 s, not 20.0 s).
    args.settle, args.idle = (int(v) if float(v).is_integer() else v for v in (args.settle, args.idle))
    only = set(filter(None, args.only.split(",")))
    if only - set(FIGURES):
        ap.error(f"--only: no figure {', '.join(sorted(only - set(FIGURES)))} (experiments: --experiments)")

    started = time.time()
    b = Bench(args)
    b.make_songs()
    if args.experiments:
        names = list(EXPERIMENTS) if args.experiments == "all" else args.experiments.split(",")
        modules = {name: experiment_module(name) for name in names}
        for name, module in modules.items():
            began = time.time()
            b.commands = []
            data = module.measure(b, args.quick)
            save(dict(experiment=name, meta=report_meta(args, began), data=data, commands=b.commands),
                 f"{os.path.splitext(out)[0]}-{name}.md")
        return
    b.check_faketime()
    want = lambda name: not only or name in only
    if want("ring"):
        b.fig_ring(args.runs_lat)
    if want("start"):
        b.fig_start(args.runs_lat)
    if want("startup"):
        b.fig_startup(args.runs_lat)
    if want("memidle"):
        b.fig_memory_idle(args.runs)
    if want("growth"):
        b.fig_growth(args.runs)
    if want("peer1h"):
        b.peer_open_1h(args.runs)
    if want("libmpv"):
        b.fig_libmpv(args.runs)
    save(dict(meta=report_meta(args, started), results=b.results, commands=b.commands), out)


if __name__ == "__main__":
    # The experiments import their helpers from this module as `run`.
    sys.modules.setdefault("run", sys.modules[__name__])
    main()
