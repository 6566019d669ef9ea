"""The page in the real window: open, list, edit, save, bulk, revert,
remembered colour, quick edit and the error texts.

    xvfb-run -a python3 test_window.py KELVO_BINARY [SCREENSHOT_DIR]
"""
import glob
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KelvoWindow  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
import sprites  # noqa: E402

BINARY = None
SHOTS = None

# Seeds whose sprites the scale decision reads as 4x enlarged.
SPRITES = {"hero.png": 2, "slime.png": 3, "Coin.PNG": 4}


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kelvo-page-")
        self.data_home = os.path.join(self.tmp, "data")
        self.folder = os.path.join(self.tmp, "sprites")
        os.makedirs(os.path.join(self.folder, "more"))
        for name, seed in SPRITES.items():
            sprites.write_sprite(os.path.join(self.folder, name), native=16, scale=4, seed=seed)
        sprites.write_sprite(os.path.join(self.folder, "more", "bat.png"), native=16, scale=4, seed=5)
        with open(os.path.join(self.folder, "notes.txt"), "w") as f:
            f.write("not an image\n")
        self.window = None

    def tearDown(self):
        if self.window:
            self.window.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def open_window(self):
        self.window = KelvoWindow(BINARY, self.data_home, SHOTS).start()
        return self.window

    def shot(self, name):
        self.window.screenshot(name)

    def open_folder(self, w, path):
        w.click("Open Folder")
        w.answer_file_dialog(path, "Open Folder")
        w.wait_text("FOLDER:")

    def list_names(self, w):
        return w.texts(".list-item .list-name")

    def wait_thumbnails(self, w, count):
        w.wait_for(
            lambda d: len([i for i in w.css(".list-item img.thumb") if i.get_attribute("src").startswith("data:image/")])
            == count
            and "..." not in w.css(".list-heading")[0].text,
            message="%d thumbnails" % count,
        )

    def box(self, w, caption):
        for figure in w.css("figure.box"):
            if figure.find_element(By.CSS_SELECTOR, "figcaption").text.startswith(caption):
                return figure
        raise AssertionError("no box %r" % caption)

    def wait_box_image(self, w, caption):
        def ready(_):
            try:
                figure = self.box(w, caption)
                images = figure.find_elements(By.CSS_SELECTOR, "img.preview-image:not(.is-stale)")
                return images and images[0].get_attribute("src").startswith("data:image/png")
            except AssertionError:
                return False

        w.wait_for(ready, message="picture in box %r" % caption)

    # ------------------------------------------------------------------

    def test_folder_edit_save_and_save_as(self):
        w = self.open_window()
        w.wait_text("No Workspace Open")
        self.shot("01-empty")

        self.open_folder(w, self.folder)
        w.wait_text("(3 images)")
        self.assertEqual(self.list_names(w), ["Coin.PNG", "hero.png", "slime.png"])
        self.wait_thumbnails(w, 3)
        self.assertTrue(os.path.isfile(os.path.join(self.folder, ".kelvo", "state.json")))
        self.shot("02-folder")

        w.checkbox("Include subfolders").click()
        w.wait_text("(4 images)")
        self.assertEqual(self.list_names(w), ["Coin.PNG", "hero.png", "more/bat.png", "slime.png"])
        self.wait_thumbnails(w, 4)

        hero = os.path.join(self.folder, "hero.png")
        original = sha(hero)
        w.button("hero.png").click()
        w.wait_text("AI Upscaled 4x")
        w.wait_text("Target (16 x 16)")
        self.wait_box_image(w, "Target")
        self.shot("03-step1")

        width = w.driver.find_element(By.CSS_SELECTOR, "input[aria-label='Width']")
        w.set_input(width, "10")
        w.wait_text("Target (10 x 16)")
        w.click("Reset")
        w.wait_text("Target (16 x 16)")

        w.click("Confirm & Continue →")
        w.wait_text("Downscaled")
        self.wait_box_image(w, "Preview")
        self.shot("04-postprocess")

        w.click("Save")
        w.wait_text("Saved!")
        self.assertNotEqual(sha(hero), original)
        backups = glob.glob(os.path.join(self.folder, ".kelvo", "cache", "*_original.png"))
        self.assertEqual(len(backups), 1)
        self.assertEqual(sha(backups[0]), original)
        with open(os.path.join(self.folder, ".kelvo", "state.json")) as f:
            state = json.load(f)
        self.assertIn("hero.png", json.dumps(state))
        self.assertIn("downscaled", json.dumps(state))
        self.shot("05-saved")
        w.wait_no_text("Saved!", timeout=5)

        target = os.path.join(self.tmp, "hero_copy.png")
        w.click("Save As...")
        w.answer_file_dialog(target, "Save As")
        w.wait_text("Saved!")
        self.assertTrue(os.path.isfile(target))
        with open(target, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_in_place_save_stops_when_the_backup_fails(self):
        w = self.open_window()
        self.open_folder(w, self.folder)
        w.wait_text("(3 images)")
        slime = os.path.join(self.folder, "slime.png")
        original = sha(slime)
        w.button("slime.png").click()
        w.click("Skip (Keep Original)")
        self.wait_box_image(w, "Preview")
        # Without its cache folder the workspace cannot keep a backup.
        shutil.rmtree(os.path.join(self.folder, ".kelvo", "cache"))
        w.click("Save")
        w.wait_text("Error: IO error")
        self.assertEqual(sha(slime), original)
        with open(os.path.join(self.folder, ".kelvo", "state.json")) as f:
            self.assertNotIn("post_processed", f.read())

        # The editor stays usable at the window's smallest size.
        w.driver.set_window_size(1000, 700)
        w.wait_for(lambda d: d.execute_script("return window.innerWidth") <= 1000, message="resized")
        fits = w.driver.execute_script(
            "const r = [...document.querySelectorAll('button')].find((b) => b.innerText === 'Save')"
            "  .getBoundingClientRect();"
            "return r.bottom <= innerHeight && r.right <= innerWidth"
            "  && document.documentElement.scrollWidth <= innerWidth"
        )
        self.assertTrue(fits)
        self.shot("14-smallest-window")

    def test_grid_finder_hint_sets_the_target(self):
        # 32 native pixels on 176: cells of 5.5, which the fixed rule reads as
        # 58 x 58 and the grid finder, sure of itself, as 32 x 32.
        grid = os.path.join(self.tmp, "grid")
        os.makedirs(grid)
        sprites.write_sprite_at_size(os.path.join(grid, "fractional.png"), native=32, size=176, seed=1)
        sprites.write_sprite(os.path.join(grid, "times4.png"), native=16, scale=4, seed=2)
        w = self.open_window()
        self.open_folder(w, grid)
        w.wait_text("(2 images)")

        w.button("fractional.png").click()
        w.wait_text("Step 1: Downscale")
        self.assertNotIn("Target (32 x 32)", w.text())
        w.wait_text("Grid finder: 5.5 px cells, native 32 x 32")
        self.wait_box_image(w, "Target")
        for width, height in ((1000, 700), (1200, 800)):
            w.driver.set_window_size(width, height)
            w.wait_for(lambda d: d.execute_script("return window.innerWidth") <= width, message="resized")
            self.assert_hint_on_one_line(w)
            self.shot("15-grid-hint-%dx%d" % (width, height))

        use = w.button("Use 32 x 32")
        self.assertIn("32 x 32", use.get_attribute("title"))
        use.send_keys(Keys.ENTER)
        w.wait_text("Target (32 x 32)")
        self.wait_box_image(w, "Target")
        self.assertEqual(w.css(".grid-hint"), [])
        self.assertEqual(w.driver.switch_to.active_element.get_attribute("aria-label"), "Width")

        # A clean 4x enlargement: both agree on 16 x 16, so no hint.
        w.button("times4.png").click()
        w.wait_text("Target (16 x 16)")
        self.wait_box_image(w, "Target")
        time.sleep(2)  # the finder has answered long before this
        self.assertEqual(w.css(".grid-hint"), [])
        self.assertNotIn("Grid finder", w.text())

    def assert_hint_on_one_line(self, w):
        box = w.driver.execute_script(
            "const hint = document.querySelector('.grid-hint');"
            "const text = hint.querySelector('.grid-hint-text').getBoundingClientRect();"
            "const button = hint.querySelector('button').getBoundingClientRect();"
            "const r = hint.getBoundingClientRect();"
            "const body = document.querySelector('.editor-body').getBoundingClientRect();"
            "const options = document.querySelector('.editor-body .options').getBoundingClientRect();"
            "return {right: r.right, height: r.height, width: innerWidth,"
            "  overflow: document.documentElement.scrollWidth - innerWidth,"
            "  bodyBottom: body.bottom, optionsBottom: options.bottom,"
            "  textTop: text.top, textBottom: text.bottom, buttonTop: button.top, buttonBottom: button.bottom}"
        )
        self.assertLessEqual(box["right"], box["width"], box)
        self.assertLessEqual(box["overflow"], 0, box)
        # Text and button side by side: their vertical spans overlap.
        self.assertLess(box["textTop"], box["buttonBottom"], box)
        self.assertLess(box["buttonTop"], box["textBottom"], box)
        self.assertLess(box["height"], 1.5 * (box["buttonBottom"] - box["buttonTop"]), box)
        # The step's own controls stay in view without scrolling.
        self.assertLessEqual(box["optionsBottom"], box["bodyBottom"] + 1, box)

    def test_bulk_run_cancel_and_revert(self):
        for i in range(60):
            sprites.write_sprite(
                os.path.join(self.folder, "more", "big%02d.png" % i), native=128, scale=4, seed=i, noise=False
            )
        with open(os.path.join(self.folder, "broken.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n not really")
        before = {p: sha(p) for p in glob.glob(os.path.join(self.folder, "*.*")) if not p.endswith(".txt")}
        w = self.open_window()
        self.open_folder(w, self.folder)
        w.wait_text("(4 images)")
        w.click("Bulk Process")
        w.wait_text("Applying to 4 images")
        w.wait_text("This folder only")
        self.shot("06-bulk-options")
        w.click("Apply to All")
        w.wait_text("Done — 3 processed, 1 failed")
        w.click("Show")
        w.wait_text("errors (1)")
        self.assertTrue(w.texts(".error-list li")[0].startswith("broken.png: "), w.texts(".error-list li"))
        self.shot("07-bulk-done")
        for path, digest in before.items():
            if not path.endswith("broken.png"):
                self.assertNotEqual(sha(path), digest, path)

        w.click("Revert All")
        w.wait_text("images to originals")
        for path, digest in before.items():
            self.assertEqual(sha(path), digest, path)
        w.wait_for(lambda d: not any(b.text == "Revert All" for b in w.css("button")), message="Revert All gone")
        self.shot("08-reverted")

        # A long run, cancelled while it goes.
        w.click("Close", within="section.bulk")
        w.checkbox("Include subfolders").click()
        w.wait_text("(65 images)")
        w.click("Bulk Process")
        w.wait_text("This folder and all subfolders")
        w.click("Apply to All")
        w.wait_for(lambda d: w.css(".progress-track"), message="progress bar")
        self.shot("09-bulk-progress")
        w.click("Cancel")
        w.wait_text("Cancelled — ")
        self.shot("10-bulk-cancelled")

    def test_a_newer_folder_wins_over_one_still_loading(self):
        many = os.path.join(self.tmp, "many")
        os.makedirs(many)
        for i in range(800):
            sprites.write_sprite(os.path.join(many, "s%03d.png" % i), native=8, scale=4, seed=i, noise=False)
        w = self.open_window()
        self.open_folder(w, many)
        w.wait_text("(800 images)")
        self.assertIn("...", w.texts(".list-heading")[0])  # its thumbnails are still loading
        self.open_folder(w, self.folder)
        w.wait_text("(3 images)")
        self.wait_thumbnails(w, 3)
        time.sleep(2)  # anything left of the first folder would land by now
        self.assertEqual(self.list_names(w), ["Coin.PNG", "hero.png", "slime.png"])
        self.assertIn("(3 images)", w.text())

    def test_outline_colour_is_remembered(self):
        w = self.open_window()
        self.open_folder(w, self.folder)
        w.wait_text("(3 images)")
        w.click("Bulk Process")
        picker = w.driver.find_element(By.CSS_SELECTOR, "input[aria-label='Outline color']")
        self.assertEqual(picker.get_attribute("value"), "#110602")
        w.set_input(picker, "#22aa44")
        time.sleep(1)
        w.stop()

        w = self.open_window()
        self.open_folder(w, self.folder)
        w.wait_text("(3 images)")
        w.click("Bulk Process")
        picker = w.driver.find_element(By.CSS_SELECTOR, "input[aria-label='Outline color']")
        w.wait_for(lambda d: picker.get_attribute("value") == "#22aa44", message="remembered colour")

    def test_quick_edit_and_error_texts(self):
        w = self.open_window()
        w.click("Open Image")
        w.answer_file_dialog(os.path.join(self.folder, "slime.png"), "Open Image")
        w.wait_text("slime.png")
        w.wait_for(lambda d: "Step 1: Downscale" in w.text(), message="step 1")
        self.assertNotIn("FOLDER:", w.text())
        self.shot("11-quick-edit")
        w.click("Skip (Keep Original)")
        self.wait_box_image(w, "Preview")
        w.click("Close")
        w.wait_text("No Workspace Open")

        w.drop([os.path.join(self.folder, "notes.txt")])
        w.wait_text(
            "Could not open: Error: Choose a folder or a PNG, JPG, JPEG, BMP, or WebP image."
        )
        self.shot("12-error-text-file")
        w.click("Dismiss")
        w.drop([os.path.join(self.folder, "hero.png"), os.path.join(self.folder, "slime.png")])
        w.wait_text("Drop one image or one folder at a time.")
        self.assertIn("No Workspace Open", w.text())

        def overlay_shown():
            w.wait_text("Drop an image or folder to open")
            self.shot("13-drop-overlay")

        w.drop([self.folder], while_hovering=overlay_shown)
        w.wait_text("(3 images)")
        w.wait_no_text("Drop an image or folder to open")


if __name__ == "__main__":
    BINARY = sys.argv[1]
    SHOTS = sys.argv[2] if len(sys.argv) > 2 and not sys.argv[2].startswith("WindowTest") else None
    names = [a for a in sys.argv[2:] if a.startswith("WindowTest")]
    unittest.main(argv=[sys.argv[0], "-v", *names])
