#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The window as a screen reader meets it, through the real accessibility bus.

The built program runs on an Xvfb display of the test's own with openbox,
under a private D-Bus session with its own accessibility bus
(at-spi-bus-launcher), a private PulseAudio null sink, and
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1. The test reads it with pyatspi, as Orca
does, and drives it with the keyboard alone (xdotool):

- names: each list is named after its caption and is labelled by it, the
  interval carries its unit, the button is "選歌";
- Tab order: 選歌, hour, minute, interval, and back to 選歌;
- the keyboard alone sets hour, minute and interval and chooses a song; the
  status line's name then reads the song's name, its change was announced,
  and the keyboard is back on 選歌;
- the close (Alt+F4) saves what was set.

Usage: tst_accessibility.py PROGRAM SONG
Needs: Xvfb, openbox, xdotool, xprop, xev, dbus-run-session, at-spi2-core,
python3-pyatspi, pulseaudio (scripts/deps.sh installs them). A missing one
fails the test: nothing is skipped.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LAUNCHER_PATHS = ["/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"]
STEP_TIMEOUT = 20  # seconds any one thing may take to happen


class Failure(Exception):
    pass


class DisplayFailed(Failure):
    """On a loaded machine openbox has been seen not to take a new display,
    or to lose the map request of a window mapped just after it took the
    display (start_display waits for that): the test then runs once more on
    a new display."""


DISPLAY_FAILED = 3  # the inner run's exit status for DisplayFailed


def die_with_parent():
    # Every helper goes with the test, even when the test is killed.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def wait_for(what, check, timeout=STEP_TIMEOUT, pump=None):
    """Polls check() until it returns something true; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        if pump:
            pump()
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


class Stage:
    """The processes the test starts; all are stopped at the end."""

    def __init__(self):
        self.processes = []
        self.dir = tempfile.mkdtemp(prefix="tovaro-a11y.")
        self.env = dict(os.environ)
        self.env.pop("QT_QPA_PLATFORM", None)  # scripts/test.sh sets offscreen

    def start(self, args, env=None, **kwargs):
        try:
            process = subprocess.Popen(args, env=env or self.env, preexec_fn=die_with_parent, **kwargs)
        except OSError as error:
            raise Failure("cannot run %s: %s (scripts/deps.sh installs it)" % (args[0], error))
        self.processes.append(process)
        return process

    def run(self, args, timeout=STEP_TIMEOUT):
        try:
            done = subprocess.run(args, env=self.env, capture_output=True, timeout=timeout)
        except OSError as error:
            raise Failure("cannot run %s: %s (scripts/deps.sh installs it)" % (args[0], error))
        except subprocess.TimeoutExpired:
            raise Failure("%s did not finish" % " ".join(args))
        return done

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(5)
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_display(self):
        read, write = os.pipe()
        # -noreset: a client that connects while the server resets itself
        # (after its last client left) can be turned away.
        self.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
                   pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + STEP_TIMEOUT
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.endswith(b"\n"):
            raise Failure("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.start(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Ready once openbox has shown a window. It names itself on the root
        # window a moment before it is ready for windows (the map request of
        # a window mapped in between has been seen lost under load), so a
        # window of the test's own is mapped until openbox shows it.
        try:
            wait_for("openbox to take the screen and show a window",
                     lambda: b"=" in self.run(["xprop", "-root", "_OPENBOX_PID"]).stdout and self.shows_a_window())
        except Failure as failure:
            raise DisplayFailed(str(failure))

    def shows_a_window(self):
        name = "tovaro-test-display-ready"
        try:
            window = subprocess.Popen(["xev", "-name", name], env=self.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        except OSError as error:
            raise Failure("cannot run xev: %s (scripts/deps.sh installs x11-utils)" % error)
        try:
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline and window.poll() is None:
                if self.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name]).stdout.strip():
                    return True
                time.sleep(0.05)
            return False
        finally:
            window.kill()
            window.wait()

    def start_sound(self):
        runtime = os.path.join(self.dir, "pulse")
        os.mkdir(runtime)
        socket = os.path.join(runtime, "native")
        env = dict(self.env, XDG_RUNTIME_DIR=runtime)
        env.pop("PULSE_SERVER", None)
        self.start(["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                    "--log-target=stderr", "--log-level=error", "-L", "module-null-sink sink_name=tovaro_a11y",
                    "-L", "module-native-protocol-unix socket=" + socket], env=env)
        self.env["PULSE_SERVER"] = "unix:" + socket
        wait_for("PulseAudio to answer", lambda: self.run(["pactl", "info"]).returncode == 0)

    def start_accessibility_bus(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise Failure("no session bus (the test runs itself under dbus-run-session)")
        launcher = next((path for path in LAUNCHER_PATHS if os.path.exists(path)), None)
        if not launcher:
            raise Failure("at-spi-bus-launcher is missing: install at-spi2-core (scripts/deps.sh)")
        self.start([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Asked for its address only once it holds its name: asking earlier
        # would have the session bus start a second one.
        wait_for("the accessibility bus", lambda: b"boolean true" in self.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"]).stdout)
        address = self.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.a11y.Bus.GetAddress"])
        if address.returncode != 0:
            raise Failure("the accessibility bus gives no address: " + address.stderr.decode(errors="replace"))

    def xdotool(self, *args):
        done = self.run(["xdotool"] + list(args))
        if done.returncode != 0:
            raise Failure("xdotool %s failed: %s" % (" ".join(args), done.stderr.decode(errors="replace")))
        return done.stdout.decode().strip()

    def active_window(self):
        """The active window's id, or "" while there is none: a window manager
        clears _NET_ACTIVE_WINDOW for a moment when the focus moves between
        windows, and xdotool then fails."""
        done = self.run(["xdotool", "getactivewindow"])
        return done.stdout.decode().strip() if done.returncode == 0 else ""


# --- Reading the tree as a screen reader does --------------------------------

def children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:  # an object that went away while it was read
        return []


def walk(node):
    yield node
    for child in children(node):
        if child is not None:
            yield from walk(child)


def role(node):
    try:
        return node.getRoleName()
    except Exception:  # an object that went away while it was read
        return ""


def states(node):
    import pyatspi
    state_set = node.getState()
    return {name for name, state in (("focused", pyatspi.STATE_FOCUSED), ("focusable", pyatspi.STATE_FOCUSABLE),
                                     ("showing", pyatspi.STATE_SHOWING)) if state_set.contains(state)}


def relations(node):
    out = []
    for relation in node.getRelationSet():
        targets = [relation.getTarget(i) for i in range(relation.getNTargets())]
        out.append((relation.getRelationType(), targets))
    return out


def describe(node, depth=0):
    line = "%s[%s] name=%r" % ("  " * depth, role(node), node.name)
    if node.description:
        line += " description=%r" % node.description
    for kind, targets in relations(node):
        line += " %s=%r" % (getattr(kind, "value_nick", kind), [target.name for target in targets])
    marks = states(node) & {"focused"}
    if marks:
        line += " " + ",".join(sorted(marks))
    lines = [line]
    for child in children(node):
        if child is not None:
            lines.extend(describe(child, depth + 1))
    return lines


def application(pyatspi, program_name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app is not None and app.name == program_name:
            frames = [child for child in children(app) if child is not None and child.name == "Tovaro"]
            if frames and any(role(node) == "combo box" for node in walk(frames[0])):
                return frames[0]
    return None


class Check:
    def __init__(self):
        self.failures = []

    def equal(self, what, actual, expected):
        if actual != expected:
            self.failures.append("%s: %r, expected %r" % (what, actual, expected))
            print("FAIL  %s: %r, expected %r" % (what, actual, expected))
        else:
            print("PASS  %s: %r" % (what, actual))

    def true(self, what, value):
        if not value:
            self.failures.append(what)
            print("FAIL  " + what)
        else:
            print("PASS  " + what)


def run(program, song):
    check = Check()
    stage = Stage()
    try:
        stage.start_display()
        stage.start_sound()
        stage.start_accessibility_bus()
        # pyatspi finds the accessibility bus through the session bus.
        os.environ["DISPLAY"] = stage.env["DISPLAY"]
        import pyatspi
        from gi.repository import GLib

        # The program in a folder of its own, its settings file beside it (none yet).
        folder = os.path.join(stage.dir, "program")
        os.mkdir(folder)
        copy = os.path.join(folder, "tovaro")
        shutil.copy(program, copy)
        env = dict(stage.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        log = open(os.path.join(stage.dir, "program.log"), "wb")
        tovaro = stage.start([copy], env=env, cwd=folder, stdout=log, stderr=subprocess.STDOUT)

        # Announcements of the status line, as a screen reader hears them.
        context = GLib.MainContext.default()
        announced = []

        def heard(event):
            if event.source is not None and role(event.source) == "label":
                try:
                    announced.append(event.source.name)
                except Exception:  # gone already
                    pass
        pyatspi.Registry.registerEventListener(heard, "object:property-change:accessible-name")
        # A screen reader follows the focus by its events: listening for them
        # also keeps the states read below up to date.
        pyatspi.Registry.registerEventListener(lambda event: None, "object:state-changed:focused")

        def pump():
            while context.iteration(False):
                pass

        def program_alive():
            if tovaro.poll() is not None:
                log.flush()
                raise Failure("the program ended (%s):\n%s" % (
                    tovaro.returncode, open(log.name, "rb").read().decode(errors="replace")))
            return True

        frame = wait_for("the window on the accessibility bus",
                         lambda: program_alive() and application(pyatspi, "tovaro"), pump=pump)
        try:
            window = wait_for("the window on the display", lambda: stage.run(
                ["xdotool", "search", "--onlyvisible", "--name", "^Tovaro$"]).stdout.decode().split("\n")[0])
        except Failure:
            found = stage.run(["xdotool", "search", "--name", "."]).stdout.decode().split()
            names = [stage.run(["xdotool", "getwindowname", w]).stdout.decode().strip() for w in found]
            raise DisplayFailed("the window is not shown; the display has %r" % names)

        def activate():
            stage.xdotool("windowactivate", window)
            return stage.active_window() == window
        wait_for("the window to be active", activate)
        # Armed: the lists are filled and the status line asks for a song.
        wait_for("the status line", lambda: any(
            role(node) == "label" and node.name == "請選擇曲目" for node in walk(frame)), pump=pump)

        print("The accessible tree at start:")
        print("\n".join(describe(frame)))

        # Names, captions and relations.
        combos = [node for node in walk(frame) if role(node) == "combo box"]
        check.equal("the lists' names", [node.name for node in combos], ["時", "分", "防賴床"])
        check.equal("the lists' descriptions", [node.description for node in combos], ["", "", "分"])
        for combo, caption in zip(combos, [" 時：", "分：", "防賴床："]):
            labelled_by = [targets for kind, targets in relations(combo) if kind == pyatspi.RELATION_LABELLED_BY]
            check.equal("%s is labelled by" % combo.name,
                        [target.name for targets in labelled_by for target in targets], [caption])
            texts = [node for node in walk(combo) if role(node) == "text"]
            check.equal("%s's edit field's name" % combo.name, [node.name for node in texts], [combo.name])
        labels = {node.name: node for node in walk(frame) if role(node) == "label"}
        for caption, combo in zip([" 時：", "分：", "防賴床："], combos):
            if caption in labels:
                label_for = [t.name for kind, targets in relations(labels[caption])
                             if kind == pyatspi.RELATION_LABEL_FOR for t in targets]
                check.equal("%r labels" % caption, label_for, [combo.name])
            else:
                check.true("the caption %r is on the bus" % caption, False)
        buttons = [node.name for node in walk(frame) if role(node) == "push button"]
        check.equal("the buttons", buttons, ["選歌"])

        def focused():
            pump()
            # Asked afresh of the program, not from what earlier events left in pyatspi's cache.
            frame.clearCache()
            for node in walk(frame):
                if "focused" in states(node):
                    return node
            return None

        def focused_control():
            """The focused list or button: an edit field stands for its list."""
            node = focused()
            if node is None:
                return None
            if role(node) == "text":
                parent = node.parent
                if parent is not None and role(parent) == "combo box":
                    return parent.name
            return node.name

        def focus_becomes(name):
            try:
                return wait_for("the focus on %r" % name, lambda: focused_control() == name, pump=pump)
            except Failure:
                active = stage.run(["xdotool", "getactivewindow"]).stdout.decode().strip()
                active += " " + stage.run(["xdotool", "getactivewindow", "getwindowname"]).stdout.decode().strip()
                raise Failure("the focus is not on %r but on %r; the active window is %r (the program's is %s)"
                              % (name, focused_control(), active, window))

        # Tab order, from the button that has the focus at start.
        check.equal("focused at start", wait_for("a focused control", focused_control, pump=pump), "選歌")

        def moved_from(before):
            # Between the old control's focus-out and the new one's focus-in
            # nothing is focused: only another control counts.
            now = focused_control()
            return now if now not in (None, before) else None

        order = []
        for _ in range(4):
            before = focused_control()
            stage.xdotool("key", "--clearmodifiers", "Tab")
            try:
                order.append(wait_for("the focus to move from %r" % before, lambda: moved_from(before), pump=pump))
            except Failure:
                order.append(focused_control())
        check.equal("focus after each Tab", order, ["時", "分", "防賴床", "選歌"])

        # The keyboard alone: hour 07, minute 5, interval 20, then a song.
        for name, text in (("時", "07"), ("分", "5"), ("防賴床", "20")):
            stage.xdotool("key", "--clearmodifiers", "Tab")
            focus_becomes(name)
            stage.xdotool("key", "--clearmodifiers", "ctrl+a")
            stage.xdotool("type", "--delay", "50", text)
        stage.xdotool("key", "--clearmodifiers", "Tab")
        focus_becomes("選歌")
        announced.clear()
        stage.xdotool("key", "--clearmodifiers", "space")
        # The file dialog takes the focus, on its file name field.
        wait_for("the file dialog", lambda: stage.active_window() not in ("", window))
        stage.xdotool("key", "--clearmodifiers", "ctrl+a")
        stage.xdotool("type", "--delay", "20", song)
        stage.xdotool("key", "--clearmodifiers", "Return")

        expected = "選擇檔案為: " + os.path.basename(song)
        status = wait_for("the status line to name the song", lambda: program_alive() and next(
            (node for node in walk(frame) if role(node) == "label" and node.name.startswith("選擇檔案為")), None),
            pump=pump)
        check.equal("the status line's name", status.name, expected)
        try:
            wait_for("the change to be announced", lambda: expected in announced, pump=pump)
        except Failure:
            pass
        check.true("the status line's change was announced (heard: %r)" % announced, expected in announced)

        def edit_text(combo):
            fields = [node for node in walk(combo) if role(node) == "text"]
            return fields[0].queryText().getText(0, -1) if fields else None
        check.equal("the lists' texts", [edit_text(node) for node in combos], ["07", "5", "20"])
        # The keyboard is back on the button, and Tab goes on from there.
        check.equal("focused after the dialog", focus_becomes("選歌") and focused_control(), "選歌")
        stage.xdotool("key", "--clearmodifiers", "Tab")
        check.equal("focused after a Tab", focus_becomes("時") and focused_control(), "時")

        print("The accessible tree with the song chosen:")
        print("\n".join(describe(frame)))

        # Closed with the keyboard: what was set is saved.
        stage.xdotool("key", "--clearmodifiers", "alt+F4")
        try:
            tovaro.wait(STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the window did not close")
        check.equal("the program's exit status", tovaro.returncode, 0)
        with open(os.path.join(folder, "VeVazer.ini"), "rb") as settings:
            saved = settings.read().decode(errors="replace")
        lines = saved.splitlines()
        for line in ("HR=7", "MIN=5", "Sleep=20", "Song=" + song):
            check.true("the settings file holds %s" % line, line in lines)
    finally:
        stage.stop()
    return check.failures


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    if os.environ.get("TOVARO_A11Y_PRIVATE_BUS") != "1":
        # A session bus of the test's own, gone with it.
        env = dict(os.environ, TOVARO_A11Y_PRIVATE_BUS="1")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        for attempt in (1, 2):
            try:
                status = subprocess.run(["dbus-run-session", "--", sys.executable] + sys.argv, env=env,
                                        timeout=240, preexec_fn=die_with_parent).returncode
            except FileNotFoundError:
                print("FAIL  dbus-run-session is missing: install dbus (scripts/deps.sh)")
                return 1
            except subprocess.TimeoutExpired:
                print("FAIL  the test did not finish in 240 s")
                return 1
            if status != DISPLAY_FAILED:
                return status
            print("attempt %d: the display failed; once more on a new display" % attempt)
        return 1
    try:
        import pyatspi  # noqa: F401
    except ImportError as error:
        print("FAIL  pyatspi is missing (%s): install python3-pyatspi (scripts/deps.sh)" % error)
        return 1
    try:
        failures = run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    except DisplayFailed as failure:
        print("FAIL  %s" % failure)
        return DISPLAY_FAILED
    except Failure as failure:
        print("FAIL  %s" % failure)
        return 1
    if failures:
        # Said again at the end, where a log cut short in the middle still shows it.
        print("%d checks failed:" % len(failures))
        for failure in failures:
            print("  " + failure)
        return 1
    print("All checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
