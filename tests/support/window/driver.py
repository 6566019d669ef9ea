"""WebKitWebDriver for one Kelvo window: both the page tests and the shell's
end-to-end tests start the program this way, with the environment the
window inherits set on the driver process."""

import socket
import subprocess
import threading
import time

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options


# How long closing a session may take. A window that was replaced (a restart)
# can leave the driver waiting on a browser that is gone, and the HTTP call
# would wait minutes; stopping the driver process ends it instead.
QUIT_WAIT_S = 15


def quit_within(driver, seconds):
    def quit_quietly():
        try:
            driver.quit()
        except Exception:  # noqa: BLE001 - a window that already went away
            pass

    closing = threading.Thread(target=quit_quietly, daemon=True)
    closing.start()
    closing.join(seconds)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls `predicate` until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def _listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class Driver:
    """A WebKitWebDriver process and the Kelvo window it started.

    `env` is the environment of the driver and so of the window; `log` is a
    file for the driver's output (None discards it); `args` go to the
    program's command line."""

    def __init__(self, binary, env, log=None, args=(), timeout=20):
        self.port = free_port()
        output = log if log is not None else subprocess.DEVNULL
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=env, stdout=output, stderr=subprocess.STDOUT
        )
        self.driver = None
        try:
            wait_for(lambda: _listening(self.port), timeout=timeout, what="WebKitWebDriver")
            options = Options()
            options.binary_location = binary
            options.set_capability("browserName", "Kelvo")
            for argument in args:
                options.add_argument(argument)
            self.driver = webdriver.Remote(f"http://127.0.0.1:{self.port}", options=options)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        """Closes the window, then the driver; safe to call twice."""
        try:
            if self.driver:
                quit_within(self.driver, QUIT_WAIT_S)
        finally:
            self.driver = None
            if self.process:
                self.process.terminate()
                try:
                    self.process.wait(10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait(5)
                self.process = None
