"""What the keyboard walks under Wine share (tests/gui/walk.py, tests/gui/uninstall/walk.py):
Wine commands, the inspector's JSON answers, the X windows found and focused with xdotool, the
keys pressed there as a person would, and waiting. The X display is started by the runners
(tests/gui/display.sh); the inspectors are built from tests/gui/CMakeLists.txt.
"""

import json
import subprocess
import time


class Failed(Exception):
    """A check of a walk that did not hold: the walk stops with this sentence."""


class Skipped(Exception):
    """A walk that cannot run here, reported as skipped, never as passed. `required`: what it
    needs is always present where the suite runs (the local mirror, the walks' own test files), so
    the skip also fails the suite."""

    def __init__(self, reason, required=True):
        super().__init__(reason)
        self.required = required


def check(condition, message):
    if not condition:
        raise Failed(message)


def wine(*args, env=None, timeout=60):
    return subprocess.run(["wine", *map(str, args)], capture_output=True, timeout=timeout, env=env)


def read_inspector(inspector, *args, timeout, missing):
    """The inspector's one JSON line, or `missing` when it has none or takes longer than timeout."""
    try:
        lines = wine(inspector, *args, timeout=timeout).stdout.decode("utf-8", "replace").strip().splitlines()
    except subprocess.TimeoutExpired:
        return missing
    return json.loads(lines[-1]) if lines else missing


def x_windows(*criteria, sync=False, timeout=20):
    """The X windows that xdotool finds by these criteria (--name PATTERN, --pid N...); with sync,
    waits for one to appear."""
    found = subprocess.run(["xdotool", "search", *(["--sync"] if sync else []), *criteria], capture_output=True,
                           text=True, timeout=timeout)
    return found.stdout.split()


def give_focus(xwindow):
    # X may refuse the request noisily (BadMatch) yet still focus.
    subprocess.run(["xdotool", "windowfocus", "--sync", xwindow], capture_output=True, timeout=20)


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "60", *keys], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "40", text], check=True)


def screenshot(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["import", "-window", "root", str(path)], check=True)


def wait_until(predicate, timeout, interval=0.25):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()
