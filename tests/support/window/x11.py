"""The X server's side of a window test: xdotool for keys, the pointer and
real drags, and finding Kelvo's windows and processes. The suites run under
a virtual display of their own (xvfb-run), so nothing here can reach a
user's session."""

import os
import subprocess
import sys
import time

DRAG_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")


def xdotool(*args, check=True):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    if check and result.returncode != 0:
        raise RuntimeError("xdotool %s failed: %s" % (" ".join(args), result.stderr))
    return result.stdout.strip()


def find_windows(name_pattern):
    """The visible windows whose title matches (a regular expression)."""
    return xdotool("search", "--onlyvisible", "--name", name_pattern, check=False).split()


def kelvo_windows():
    return find_windows("^Kelvo$")


def window_pid(window):
    out = xdotool("getwindowpid", window, check=False)
    return int(out) if out.isdigit() else None


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split()[2] != "Z"
    except FileNotFoundError:
        return False


def window_geometry(window_id):
    """xwininfo's Width, Height and absolute upper-left X and Y of a window."""
    out = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        line = line.strip()
        for key in ("Width", "Height", "Absolute upper-left X", "Absolute upper-left Y"):
            if line.startswith(key + ":"):
                values[key] = int(line.split(":")[1])
    return values


def start_drag_source(paths, x, y, quit_after_drop=True):
    """A small window at (x, y) offering `paths` as a file drag, as a file
    manager would (drag_source.py). Returns the process once the window is up;
    the caller ends it (`stop_drag_source`)."""
    command = [sys.executable, DRAG_SOURCE, str(x), str(y), *paths]
    if quit_after_drop:
        command.insert(2, "--quit-after-drop")
    source = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    source.stdout.readline()  # "ready": the window is shown
    return source


def stop_drag_source(source, timeout=10):
    try:
        source.wait(timeout)
    except subprocess.TimeoutExpired:
        pass
    finally:
        if source.poll() is None:
            source.kill()
            source.wait(5)
        source.stdout.close()


def drag_pointer(start, points, while_hovering=None, pause=0.1, settle=0.3):
    """Presses the left button at `start`, moves through `points` (pausing
    after each so that the toolkit sees every motion), waits `settle` for the
    drop target to answer, runs `while_hovering` and releases."""
    xdotool("mousemove", "--sync", str(start[0]), str(start[1]))
    xdotool("mousedown", "1")
    for x, y in points:
        xdotool("mousemove", "--sync", str(x), str(y))
        time.sleep(pause)
    time.sleep(settle)
    if while_hovering:
        while_hovering()
    xdotool("mouseup", "1")
