"""The shell's end-to-end tests: a private home per test and a window that
calls the native side through the page's bridge.

Each test gets its own home: a data folder (XDG_DATA_HOME), a config folder
with a fake URL handler (XDG_CONFIG_HOME) and a fresh driver whose
environment the window inherits. KELVO_BINARY names the program under test.
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from .driver import Driver, wait_for

BINARY = os.environ.get("KELVO_BINARY", "")
APP_ID = "org.kelvo.Kelvo"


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


def opened_urls(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return f.read().splitlines()


def dumps(value):
    return json.dumps(value, separators=(",", ":"))


class KelvoSession:
    """One WebKitWebDriver process and one Kelvo window driven by it."""

    def __init__(self, home, extra_env=None, args=(), binary=None):
        self.home = home
        self.driver_log = open(os.path.join(home, "webdriver.log"), "w")
        try:
            self._driver = Driver(binary or BINARY, base_env(home, extra_env), self.driver_log, args, timeout=10)
        except BaseException:
            self.driver_log.close()
            raise
        self.port = self._driver.port
        self.driver = self._driver.driver
        self.driver.set_script_timeout(30)
        wait_for(self._page_ready, timeout=15, what="the page")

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
        self._driver.stop()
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
