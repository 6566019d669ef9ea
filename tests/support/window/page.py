"""KelvoWindow: the page in the real window, driven as a user would drive
it: WebKitWebDriver for the page, xdotool for native dialogs and real
drags, ImageMagick for screenshots."""

import os
import subprocess
import tempfile
import time

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from .driver import Driver
from .png import read_png
from .x11 import drag_pointer, find_windows, start_drag_source, stop_drag_source, xdotool

WAIT_S = 20


class KelvoWindow:
    def __init__(self, binary, data_home, screenshot_dir=None):
        self.binary = os.path.abspath(binary)
        self.data_home = data_home
        self.screenshot_dir = screenshot_dir
        self.driver = None
        self._session = None

    # ---- life cycle ----

    def start(self):
        env = dict(os.environ)
        env.update(
            {
                "XDG_DATA_HOME": self.data_home,
                "GSETTINGS_BACKEND": "memory",
                "NO_AT_BRIDGE": "1",
                "LC_ALL": "C.UTF-8",
            }
        )
        self._session = Driver(self.binary, env, timeout=WAIT_S)
        self.driver = self._session.driver
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, ".header"))
        return self

    def stop(self):
        if self._session:
            self._session.stop()
        self._session = None
        self.driver = None

    # ---- page ----

    def wait_for(self, condition, timeout=WAIT_S, message=""):
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.1).until(condition)
        except TimeoutException:
            self.screenshot("timeout")
            raise AssertionError("timed out: %s\npage text:\n%s" % (message, self.text()))

    def text(self):
        try:
            return self.driver.execute_script("return document.body.innerText")
        except Exception:  # noqa: BLE001 - only for diagnostics
            return "<no page>"

    def wait_text(self, text, timeout=WAIT_S):
        self.wait_for(lambda d: text in self.text(), timeout, "text %r" % text)

    def wait_no_text(self, text, timeout=WAIT_S):
        self.wait_for(lambda d: text not in self.text(), timeout, "text %r gone" % text)

    def texts(self, selector):
        """The rendered text of each match (WebDriver's own text is empty for clipped text)."""
        return self.driver.execute_script(
            "return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText)", selector
        )

    def css(self, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def button(self, label, within=None):
        found = self.driver.execute_script(
            "const scope = arguments[1] || document;"
            "return [...scope.querySelectorAll('button')]"
            "  .find((b) => b.innerText.trim() === arguments[0] && b.offsetParent !== null) || null",
            label,
            within,
        )
        if found is None:
            raise AssertionError("no button %r; page text:\n%s" % (label, self.text()))
        return found

    def wait_button(self, label, enabled=True, within=None):
        def found(_):
            try:
                scope = self.css(within)[0] if within else None
                b = self.button(label, scope)
                return b if (b.is_enabled() or not enabled) else None
            except (AssertionError, IndexError):
                return None

        return self.wait_for(found, message="button %r" % label)

    def click(self, label, within=None):
        """Clicks the first visible, enabled button with this label (inside `within`, a CSS selector),
        scrolled into its scroll box's view first as a person would: WebDriver scrolls only the
        window, and a button below the editor's scrolled area sits under its footer."""
        button = self.wait_button(label, within=within)
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'nearest'})", button)
        button.click()

    def checkbox(self, label):
        return self.driver.find_element(By.XPATH, "//label[span[normalize-space()='%s']]/input" % label)

    def set_input(self, element, value):
        """Sets a field's value the way typing or picking would, firing input."""
        self.driver.execute_script(
            "const e = arguments[0]; e.value = arguments[1];"
            "e.dispatchEvent(new Event('input', {bubbles: true}));"
            "e.dispatchEvent(new Event('change', {bubbles: true}));",
            element,
            value,
        )

    def console_lines(self):
        return self.driver.execute_script("return window.__consoleLines || []")

    # ---- native side ----

    def window_id(self):
        return xdotool("search", "--sync", "--onlyvisible", "--name", "^Kelvo$").splitlines()[0]

    def _wait_native_window(self, title_pattern, what):
        deadline = time.time() + WAIT_S
        while True:
            found = find_windows(title_pattern)
            if found:
                return found[0]
            if time.time() > deadline:
                raise AssertionError("no %s %r" % (what, title_pattern))
            time.sleep(0.2)

    def answer_file_dialog(self, path, title_pattern):
        """Answers a native file chooser as a user would: Ctrl+L, the path, Return."""
        window = self._wait_native_window(title_pattern, "dialog")
        time.sleep(0.5)
        xdotool("windowfocus", "--sync", window)
        # A chooser that opens on "Recent" ignores a typed folder; leave it.
        xdotool("key", "alt+Home")
        time.sleep(0.4)
        xdotool("key", "ctrl+l")
        time.sleep(0.3)
        # A save dialog proposes a name; the typed path replaces it whole.
        xdotool("key", "ctrl+a")
        xdotool("type", "--delay", "5", path)
        # The location field completes names inline; Delete drops the
        # suggested rest so exactly the typed path is chosen.
        time.sleep(0.6)
        xdotool("key", "Delete")
        time.sleep(0.2)
        xdotool("key", "Return")

    def answer_message_box(self, title, key="Return"):
        """Answers a native message box by its title: Return is OK, Escape cancels."""
        window = self._wait_native_window(title, "message box")
        time.sleep(0.4)
        xdotool("windowfocus", "--sync", window)
        xdotool("key", key)

    def drop(self, paths, while_hovering=None):
        """Drags the paths from a helper window onto the middle of Kelvo's
        window; `while_hovering` runs before the button is released."""
        kelvo = self.window_id()
        geometry = dict(
            line.strip().split("=") for line in xdotool("getwindowgeometry", "--shell", kelvo).splitlines()
        )
        target_x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2
        target_y = int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2
        source_x, source_y = 1210, 900
        source = start_drag_source(paths, source_x, source_y, quit_after_drop=True)
        try:
            time.sleep(0.5)
            start_x, start_y = source_x + 30, source_y + 30
            steps = [
                (start_x + (target_x - start_x) * step // 8, start_y + (target_y - start_y) * step // 8)
                for step in range(1, 9)
            ]
            drag_pointer((start_x, start_y), steps, while_hovering)
        finally:
            stop_drag_source(source)

    def screen_pixels(self):
        """The window as the X server shows it: (width, height, rows of RGBA
        tuples), page pixels one to one (the window has no frame under Xvfb)."""
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "screen.png")
            subprocess.run(["import", "-window", self.window_id(), "PNG24:" + path], timeout=20, check=True)
            with open(path, "rb") as f:
                return read_png(f.read())

    def screenshot(self, name):
        if not self.screenshot_dir:
            return None
        os.makedirs(self.screenshot_dir, exist_ok=True)
        path = os.path.join(self.screenshot_dir, name + ".png")
        try:
            subprocess.run(["import", "-window", self.window_id(), path], timeout=20, check=True)
        except Exception:  # noqa: BLE001 - a screenshot never fails a test
            if self.driver:
                self.driver.get_screenshot_as_file(path)
        return path
