"""`kelvo [FILE|FOLDER]...`: paths given at start, and a second start handing
its paths to the window already running on the same data folder and display."""

import os
import signal
import subprocess
import unittest

from selenium.common.exceptions import WebDriverException

import harness
from harness import (
    KelvoTestCase,
    base_env,
    kelvo_windows,
    pid_alive,
    png_bytes,
    start_session_bus,
    wait_for,
    window_pid,
)


def page_text(session):
    return session.driver.execute_script("return document.body.textContent")


class Launch(KelvoTestCase):
    def make_images(self, folder, names):
        os.makedirs(folder, exist_ok=True)
        paths = []
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(png_bytes(8, 8, (200, 40, 40, 255)))
            paths.append(path)
        return paths

    def test_second_start_hands_its_paths_to_the_first_window_and_ends(self):
        bus, stop_bus = start_session_bus(self.home)
        self.addCleanup(stop_bus)
        s = self.open_window(extra_env=bus)
        wait_for(kelvo_windows, what="the Kelvo window")
        [image] = self.make_images(os.path.join(self.home, "art"), ["hero_sprite.png"])

        status, stderr = self.run_kelvo(args=["art/hero_sprite.png"], extra_env=bus, cwd=self.home)
        self.assertEqual((status, stderr.strip()), (0, ""))
        wait_for(lambda: "hero_sprite.png" in page_text(s), what="the editor on the handed image")
        self.assertNotIn("No Workspace Open", page_text(s))
        self.assertEqual(len(kelvo_windows()), 1, "no second window")

        # What cannot be opened is said in the window, as for a drop of it.
        missing = os.path.join(self.home, "gone.png")
        status, _ = self.run_kelvo(args=[missing], extra_env=bus)
        self.assertEqual(status, 0)
        wait_for(lambda: "Could not open: Cannot stat " + missing in page_text(s), what="the error for a missing path")

        # Another data folder is another Kelvo: it opens a window of its own.
        other = base_env(self.home, dict(bus, XDG_DATA_HOME=os.path.join(self.home, "other-data")))
        second = subprocess.Popen([harness.BINARY], env=other, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: len(kelvo_windows()) == 2, timeout=20, what="a second window")
            self.assertIsNone(second.poll())
        finally:
            second.terminate()
            second.wait(timeout=10)

    def test_paths_at_start_open_a_folder_or_the_common_folder_of_images(self):
        art = os.path.join(self.home, "art")
        images = self.make_images(art, ["a_walk.png", "b_idle.png", "c_run.png"])
        s = self.open_window(args=[art])
        wait_for(lambda: "(3 images)" in page_text(s), what="the folder listed")
        for name in ("a_walk.png", "b_idle.png", "c_run.png"):
            self.assertIn(name, page_text(s))
        self.close_window(s)

        s = self.open_window(args=[images[1], images[0]])
        wait_for(lambda: "(3 images)" in page_text(s), what="the common folder listed")
        wait_for(lambda: current_list_entry(s) == "b_idle.png", what="the first image selected")


class RestartWithASessionBus(KelvoTestCase):
    def test_the_restarted_kelvo_opens_its_own_window_instead_of_handing_over(self):
        bus, stop_bus = start_session_bus(self.home)
        self.addCleanup(stop_bus)
        s = self.open_window(extra_env=bus)
        old_pid = window_pid(wait_for(kelvo_windows, what="the Kelvo window")[0])
        try:
            s.driver.execute_script("window.__KELVO_INTERNAL__.service('process.restart');")
        except WebDriverException:
            pass  # the window may close before the driver hears back
        new_window = wait_for(
            lambda: [w for w in kelvo_windows() if window_pid(w) not in (None, old_pid)],
            timeout=20,
            what="the restarted window",
        )[0]
        new_pid = window_pid(new_window)
        try:
            wait_for(lambda: not pid_alive(old_pid), timeout=10, what="the old process to end")
            # The new window is now the one a further start hands over to.
            status, _ = self.run_kelvo(extra_env=bus)
            self.assertEqual(status, 0)
            self.assertTrue(pid_alive(new_pid))
            self.assertEqual(len(kelvo_windows()), 1)
        finally:
            os.kill(new_pid, signal.SIGTERM)


def current_list_entry(session):
    return session.driver.execute_script(
        "const e = document.querySelector('.image-list [aria-current=true]'); return e ? e.textContent.trim() : null"
    )


if __name__ == "__main__":
    unittest.main()
