"""Platform services the page uses: native dialogs, links, files, drops."""

import os
import signal
import subprocess
import sys
import time
import unittest

from selenium.common.exceptions import WebDriverException

import harness
from harness import KelvoTestCase, kelvo_windows, opened_urls, pid_alive, png_bytes, wait_for, window_pid

HERE = os.path.dirname(os.path.abspath(__file__))


def dialog_windows(main_window):
    """Visible top-level windows other than the main one (dialogs)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True, text=True).stdout
    return [w for w in out.split() if w != main_window]


def press(window, key):
    # Real key events (XTEST) to the focused dialog: GTK ignores synthetic ones.
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    time.sleep(0.2)
    subprocess.run(["xdotool", "key", key], check=True)


class Dialogs(KelvoTestCase):
    def start_async(self, s, script):
        """Starts a page promise and keeps its outcome in window.__outcome."""
        s.driver.execute_script(
            "window.__outcome = undefined;"
            f"Promise.resolve({script}).then((v) => {{ window.__outcome = ['ok', v]; }},"
            " (e) => { window.__outcome = ['error', String(e)]; });"
        )

    def outcome(self, s):
        return wait_for(lambda: s.driver.execute_script("return window.__outcome"), what="the dialog's answer")

    def answer_dialog(self, main, key):
        dialog = wait_for(lambda: dialog_windows(main), what="a native dialog")[0]
        press(dialog, key)
        wait_for(lambda: dialog not in dialog_windows(main), what="the dialog to close")

    def test_alert_and_confirm_use_native_dialogs(self):
        s = self.open_window()
        main = wait_for(kelvo_windows, what="the Kelvo window")[0]
        for key, expected in (("Return", True), ("Escape", False)):
            with self.subTest(key=key):
                self.start_async(s, "window.confirm('Replace the file?')")
                self.answer_dialog(main, key)
                self.assertEqual(self.outcome(s), ["ok", expected])
        # alert returns at once (undefined) and shows a box that stays until closed.
        self.assertIsNone(s.driver.execute_script("return window.alert('Saved!')"))
        self.answer_dialog(main, "Return")

    def test_open_dialog_returns_the_chosen_file_or_null(self):
        s = self.open_window()
        main = wait_for(kelvo_windows, what="the Kelvo window")[0]
        image = os.path.join(self.home, "sprite.png")
        with open(image, "wb") as f:
            f.write(png_bytes(2, 2, (0, 0, 0, 255)))
        args = "{defaultPath: %r, filters: [{name: 'Images', extensions: ['png', 'jpg']}]}" % image
        self.start_async(s, f"window.__KELVO_INTERNAL__.service('dialog.open', {args})")
        self.answer_dialog(main, "Return")
        self.assertEqual(self.outcome(s), ["ok", image])
        self.start_async(s, "window.__KELVO_INTERNAL__.service('dialog.open', {directory: true})")
        self.answer_dialog(main, "Escape")
        self.assertEqual(self.outcome(s), ["ok", None])


class LinksAndFiles(KelvoTestCase):
    def test_blank_https_link_and_opener_go_to_the_system_handler(self):
        s = self.open_window()
        s.driver.execute_script(
            "const a = document.createElement('a'); a.id = 'ext'; a.textContent = 'site';"
            "a.href = 'https://example.org/kelvo?x=1'; a.target = '_blank'; document.body.prepend(a);"
        )
        s.driver.find_element("id", "ext").click()
        self.assertEqual(s.service("opener.open_url", {"url": "mailto:art@example.org"}), ["ok", None])
        wait_for(lambda: len(opened_urls(self.opened_log)) == 2, what="two opened URLs")
        self.assertCountEqual(opened_urls(self.opened_log), ["https://example.org/kelvo?x=1", "mailto:art@example.org"])
        self.assertEqual(s.driver.execute_script("return location.href"), "kelvo://localhost/index.html")

    def test_file_system_service_reads_what_the_page_needs(self):
        s = self.open_window()
        folder = os.path.join(self.home, "art")
        os.makedirs(os.path.join(folder, "sub"))
        data = bytes(range(256)) * 3
        with open(os.path.join(folder, "a.png"), "wb") as f:
            f.write(data)
        os.symlink("a.png", os.path.join(folder, "link.png"))

        status, stat = s.service("fs.stat", {"path": folder})
        self.assertEqual(status, "ok")
        self.assertEqual((stat["isDirectory"], stat["isFile"], stat["isSymlink"]), (True, False, False))
        status, entries = s.service("fs.read_dir", {"path": folder})
        self.assertEqual(status, "ok")
        kinds = {e["name"]: (e["isFile"], e["isDirectory"], e["isSymlink"]) for e in entries}
        self.assertEqual(
            kinds, {"a.png": (True, False, False), "sub": (False, True, False), "link.png": (False, False, True)}
        )
        read = s.driver.execute_async_script(
            """
            const [path, done] = arguments;
            window.__KELVO_INTERNAL__.service('fs.read_file', { path })
              .then((b64) => done(Array.from(atob(b64), (c) => c.charCodeAt(0))), (e) => done(String(e)));
            """,
            os.path.join(folder, "a.png"),
        )
        self.assertEqual(bytes(read), data)
        status, error = s.service("fs.read_dir", {"path": os.path.join(folder, "missing")})
        self.assertEqual(status, "error")
        self.assertEqual(error, f"Cannot read the folder {folder}/missing: No such file or directory")


class FileDrop(KelvoTestCase):
    def test_a_real_drop_reaches_the_page_as_paths_and_a_drag_away_leaves(self):
        s = self.open_window()
        wait_for(kelvo_windows, what="the Kelvo window")
        dropped = [os.path.join(self.home, "one.png"), os.path.join(self.home, "a folder")]
        with open(dropped[0], "wb") as f:
            f.write(png_bytes(1, 1, (0, 0, 0, 255)))
        os.makedirs(dropped[1])
        s.driver.execute_script(
            "window.__drops = [];"
            "for (const t of ['enter', 'over', 'drop', 'leave'])"
            "  window.__KELVO_INTERNAL__.listen('drag-' + t, ({event, payload}) => window.__drops.push([event, payload]));"
        )
        drops = lambda: s.driver.execute_script("return window.__drops")  # noqa: E731
        source = subprocess.Popen([sys.executable, os.path.join(HERE, "drag_source.py"), *dropped])
        try:
            wait_for(self.drag_source_window, what="the drag source window")
            # Into Kelvo's window and released there.
            self.drag([(1200, 60), (1000, 200), (700, 300), (600, 400)])
            wait_for(lambda: any(e == "drag-drop" for e, _ in drops()), what="the drop event")
            events = drops()
            self.assertEqual(events[0][0], "drag-enter")
            self.assertEqual(events[0][1]["paths"], dropped)
            self.assertIn("drag-over", [e for e, _ in events])
            self.assertEqual(events[-1][0], "drag-drop")
            self.assertEqual(events[-1][1]["paths"], dropped)
            self.assertEqual(events[-1][1]["position"], {"x": 600, "y": 400})
            # GTK's leave right before the drop is not reported.
            self.assertNotIn("drag-leave", [e for e, _ in events])

            # Into the window and back out: a leave, no drop.
            s.driver.execute_script("window.__drops = [];")
            self.drag([(1100, 100), (800, 300), (1100, 100), (1245, 45)])
            wait_for(lambda: any(e == "drag-leave" for e, _ in drops()), what="the leave event")
            time.sleep(0.3)
            names = [e for e, _ in drops()]
            self.assertEqual(names[0], "drag-enter")
            self.assertEqual(names[-1], "drag-leave")
            self.assertNotIn("drag-drop", names)
        finally:
            source.terminate()
            source.wait(timeout=5)
        self.assertEqual(s.driver.execute_script("return location.href"), "kelvo://localhost/index.html")

    def drag(self, points):
        """Presses on the drag source, moves through `points`, releases."""
        subprocess.run(["xdotool", "mousemove", "--sync", "1240", "40", "mousedown", "1"], check=True)
        for x, y in points:
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
            time.sleep(0.1)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)

    def drag_source_window(self):
        out = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^kelvo-drag-source$"], capture_output=True, text=True
        ).stdout
        return out.split()[0] if out.split() else None


class Restart(KelvoTestCase):
    def test_restart_starts_a_new_process_and_closes_this_one(self):
        s = self.open_window()
        old_window = wait_for(kelvo_windows, what="the Kelvo window")[0]
        old_pid = window_pid(old_window)
        try:
            s.driver.execute_script("window.__KELVO_INTERNAL__.service('process.restart');")
        except WebDriverException:
            pass  # the window may close before the driver hears back
        new_window = wait_for(
            lambda: [w for w in kelvo_windows() if window_pid(w) not in (None, old_pid)], timeout=20,
            what="the restarted window",
        )[0]
        new_pid = window_pid(new_window)
        try:
            wait_for(lambda: not pid_alive(old_pid), timeout=10, what="the old process to end")
            self.assertTrue(pid_alive(new_pid))
            with open(f"/proc/{new_pid}/cmdline", "rb") as f:
                self.assertEqual(f.read().split(b"\0")[0].decode(), os.path.realpath(harness.BINARY))
        finally:
            os.kill(new_pid, signal.SIGTERM)


class StartUp(KelvoTestCase):
    def test_set_up_failures_stop_start_up_with_their_message(self):
        os.makedirs(os.path.dirname(self.data_dir), exist_ok=True)
        cases = [
            ("no data directory known", lambda: None, ("HOME", "XDG_DATA_HOME"), "Failed to get app data directory: "),
            ("data folder is a file", self.make_file_at_data_dir, (), "Failed to create app directory: "),
            ("kelvo.db is not a database", self.make_bad_database, (), "Failed to initialize database: "),
        ]
        for name, prepare, unset, message in cases:
            with self.subTest(name):
                prepare()
                status, stderr = self.run_kelvo(unset=unset)
                self.assertNotEqual(status, 0)
                self.assertIn(message, stderr)
                self.assertEqual(kelvo_windows(), [])

    def make_file_at_data_dir(self):
        with open(self.data_dir, "w") as f:
            f.write("not a folder")

    def make_bad_database(self):
        os.remove(self.data_dir)
        os.makedirs(self.data_dir)
        with open(os.path.join(self.data_dir, "kelvo.db"), "wb") as f:
            f.write(b"this is not an SQLite database, just text" * 100)

    def test_fresh_data_folder_is_created_and_settings_persist(self):
        self.assertFalse(os.path.exists(self.data_dir))
        s = self.open_window()
        self.assertTrue(os.path.isfile(os.path.join(self.data_dir, "kelvo.db")))
        self.assertEqual(s.invoke("get_app_setting", {"key": "outline_color"}), ["ok", None])
        self.assertEqual(s.invoke("set_app_setting", {"key": "outline_color", "value": "#123456"}), ["ok", None])
        self.close_window(s)
        s = self.open_window()
        self.assertEqual(s.invoke("get_app_setting", {"key": "outline_color"}), ["ok", "#123456"])


if __name__ == "__main__":
    unittest.main()
