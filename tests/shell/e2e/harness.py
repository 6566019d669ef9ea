"""Drives the real Kelvo binary through WebKitWebDriver.

Each test gets its own home: a data folder (XDG_DATA_HOME), a config folder
with a fake URL handler (XDG_CONFIG_HOME) and a fresh driver whose
environment the window inherits. KELVO_BINARY names the program under test.
"""

import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

BINARY = os.environ.get("KELVO_BINARY", "")
APP_ID = "org.kelvo.Kelvo"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def png_bytes(width, height, rgba):
    """A small RGBA PNG made in code: every pixel `rgba`."""
    row = b"\x00" + bytes(rgba) * width
    raw = row * height

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def base_env(home, extra=None):
    env = dict(os.environ)
    # Only a bus a test starts itself is used (start_session_bus).
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("XDG_RUNTIME_DIR", None)
    env.update(
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_CONFIG_HOME=os.path.join(home, "config"),
        XDG_CACHE_HOME=os.path.join(home, "cache"),
        GSETTINGS_BACKEND="memory",
        NO_AT_BRIDGE="1",
    )
    env.update(extra or {})
    return env


def start_session_bus(home):
    """A private D-Bus session bus for one test; returns (environment, stop)."""
    process = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--print-address=1", f"--address=unix:dir={home}"],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
    )
    address = process.stdout.readline().strip()

    def stop():
        process.terminate()
        process.wait(timeout=5)

    return {"DBUS_SESSION_BUS_ADDRESS": address}, stop


def install_fake_url_handler(home):
    """Makes a script the system's handler for http(s), mailto and tel; it
    appends every URL it is given to <home>/opened.log."""
    log = os.path.join(home, "opened.log")
    script = os.path.join(home, "fake-browser")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{log}"\n')
    os.chmod(script, 0o755)
    apps = os.path.join(home, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "kelvo-test-browser.desktop"), "w") as f:
        f.write(
            "[Desktop Entry]\nType=Application\nName=Test browser\n"
            f"Exec={script} %u\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n"
        )
    config = os.path.join(home, "config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n")
        for scheme in ("http", "https", "mailto", "tel"):
            f.write(f"x-scheme-handler/{scheme}=kelvo-test-browser.desktop\n")
    return log


class KelvoSession:
    """One WebKitWebDriver process and one Kelvo window driven by it."""

    def __init__(self, home, extra_env=None, args=()):
        self.home = home
        self.port = free_port()
        self.driver_log = open(os.path.join(home, "webdriver.log"), "w")
        self.driver_process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            env=base_env(home, extra_env),
            stdout=self.driver_log,
            stderr=subprocess.STDOUT,
        )
        wait_for(self._driver_listening, timeout=10, what="WebKitWebDriver")
        options = Options()
        options.binary_location = BINARY
        options.set_capability("browserName", "Kelvo")
        for argument in args:
            options.add_argument(argument)
        self.driver = webdriver.Remote(f"http://127.0.0.1:{self.port}", options=options)
        self.driver.set_script_timeout(30)
        wait_for(self._page_ready, timeout=15, what="the page")

    def _driver_listening(self):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def _page_ready(self):
        return self.driver.execute_script(
            "return document.readyState === 'complete' && !!window.__KELVO_INTERNAL__"
            " && !!document.querySelector('#app *')"
        )

    def call(self, kind, name, args=None):
        """Runs invoke/service in the page; returns ("ok", value) or ("error", value)."""
        return self.driver.execute_async_script(
            """
            const [kind, name, args, done] = arguments;
            const bridge = window.__KELVO_INTERNAL__;
            const call = kind === 'command' ? bridge.invoke(name, args) : bridge.service(name, args);
            call.then((v) => done(['ok', v]), (e) => done(['error', e]));
            """,
            kind,
            name,
            args if args is not None else {},
        )

    def invoke(self, cmd, args=None):
        return self.call("command", cmd, args)

    def service(self, name, args=None):
        return self.call("service", name, args)

    def close(self):
        try:
            self.driver.quit()
        except Exception:
            pass
        self.driver_process.terminate()
        try:
            self.driver_process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.driver_process.kill()
        self.driver_log.close()


class KelvoTestCase(unittest.TestCase):
    """A fresh home per test; `self.open_window()` starts Kelvo in it."""

    def setUp(self):
        if not BINARY or not os.path.exists(BINARY):
            self.fail("KELVO_BINARY must name the built kelvo program")
        self.home = tempfile.mkdtemp(prefix="kelvo-e2e-")
        self.data_dir = os.path.join(self.home, "data", APP_ID)
        # Links must never reach a real browser of this machine.
        self.opened_log = install_fake_url_handler(self.home)
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            s.close()
        if self._outcome_ok():
            shutil.rmtree(self.home, ignore_errors=True)
        else:
            print(f"\nkept test home for inspection: {self.home}")

    def _outcome_ok(self):
        result = getattr(self, "_outcome", None)
        errors = getattr(getattr(result, "result", None), "errors", []) + getattr(
            getattr(result, "result", None), "failures", []
        )
        return not any(test is self for test, _ in errors)

    def open_window(self, extra_env=None, args=()):
        session = KelvoSession(self.home, extra_env, args)
        self.sessions.append(session)
        return session

    def close_window(self, session):
        session.close()
        self.sessions.remove(session)

    def run_kelvo(self, timeout=20, unset=(), args=(), extra_env=None, cwd=None):
        """Runs the program without a driver and returns (exit status, stderr)."""
        env = base_env(self.home, extra_env)
        for name in unset:
            env.pop(name, None)
        process = subprocess.run(
            [BINARY, *args], env=env, capture_output=True, text=True, timeout=timeout, cwd=cwd
        )
        return process.returncode, process.stderr


def opened_urls(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return f.read().splitlines()


def kelvo_windows():
    out = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Kelvo$"], capture_output=True, text=True
    ).stdout
    return [w for w in out.split()]


def window_pid(window):
    out = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True).stdout.strip()
    return int(out) if out.isdigit() else None


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split()[2] != "Z"
    except FileNotFoundError:
        return False


def window_geometry(window_id):
    out = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        line = line.strip()
        for key in ("Width", "Height", "Absolute upper-left X", "Absolute upper-left Y"):
            if line.startswith(key + ":"):
                values[key] = int(line.split(":")[1])
    return values


def dumps(value):
    return json.dumps(value, separators=(",", ":"))
