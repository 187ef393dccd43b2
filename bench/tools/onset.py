#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Records the null sink's monitor with parec in small chunks and tells when
sound starts.

Each 10 ms window of the recording is stamped with the wall-clock time
(CLOCK_REALTIME) at which the read that completed it arrived. A window whose
RMS level is above the threshold (-40 dBFS) after at least QUIET_MS of
windows below it is an onset. Prints, flushed at once:
    ready T        the first data has arrived (the recorder runs)
    onset T DB     an onset: arrival time of its first loud window, its level
Runs until killed or, with --count N, until N onsets have been seen.
"""
import argparse
import math
import os
import signal
import struct
import subprocess
import sys
import time

RATE = 48000
WINDOW = RATE // 100  # 10 ms of mono s16 samples


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--device", default="@DEFAULT_MONITOR@")
    ap.add_argument("--threshold", type=float, default=-40.0)
    ap.add_argument("--quiet-ms", type=int, default=300)
    ap.add_argument("--count", type=int, default=0)
    args = ap.parse_args()

    rec = subprocess.Popen(
        ["parec", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=1",
         "--latency-msec=5", "--process-time-msec=2", "-d", args.device],
        stdout=subprocess.PIPE, bufsize=0)
    signal.signal(signal.SIGTERM, lambda *_: (rec.kill(), sys.exit(0)))
    fd = rec.stdout.fileno()
    pending = b""
    ready = False
    quiet = args.quiet_ms  # start as if after silence
    seen = 0
    limit = 32767.0 * 32767.0 * (10 ** (args.threshold / 10))
    fmt = "<%dh" % WINDOW
    while True:
        chunk = os.read(fd, 65536)
        t = time.time()
        if not chunk:
            break
        if not ready:
            print(f"ready {t:.6f}", flush=True)
            ready = True
        pending += chunk
        while len(pending) >= 2 * WINDOW:
            samples = struct.unpack_from(fmt, pending)
            pending = pending[2 * WINDOW:]
            power = sum(s * s for s in samples) / WINDOW
            if power > limit:
                if quiet >= args.quiet_ms:
                    db = 10 * math.log10(power / (32767.0 * 32767.0))
                    print(f"onset {t:.6f} {db:.1f}", flush=True)
                    seen += 1
                    if args.count and seen >= args.count:
                        rec.kill()
                        return
                quiet = 0
            else:
                quiet += 10


if __name__ == "__main__":
    main()
