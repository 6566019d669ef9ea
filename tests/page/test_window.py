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

    def test_bulk_run_cancel_and_revert(self):
        for i in range(60):
            sprites.write_sprite(
                os.path.join(self.folder, "more", "big%02d.png" % i), native=128, scale=4, seed=i, noise=False
            )
        before = {p: sha(p) for p in glob.glob(os.path.join(self.folder, "*.*")) if not p.endswith(".txt")}
        w = self.open_window()
        self.open_folder(w, self.folder)
        w.wait_text("(3 images)")
        w.click("Bulk Process")
        w.wait_text("Applying to 3 images")
        w.wait_text("This folder only")
        self.shot("06-bulk-options")
        w.click("Apply to All")
        w.wait_text("Done — 3 images processed")
        self.shot("07-bulk-done")
        for path, digest in before.items():
            self.assertNotEqual(sha(path), digest, path)

        w.click("Revert All")
        w.wait_text("Reverted 3 images to originals")
        for path, digest in before.items():
            self.assertEqual(sha(path), digest, path)
        w.wait_for(lambda d: not any(b.text == "Revert All" for b in w.css("button")), message="Revert All gone")
        self.shot("08-reverted")

        # A long run, cancelled while it goes.
        w.click("Close", within="section.bulk")
        w.checkbox("Include subfolders").click()
        w.wait_text("(64 images)")
        w.click("Bulk Process")
        w.wait_text("This folder and all subfolders")
        w.click("Apply to All")
        w.wait_for(lambda d: w.css(".progress-track"), message="progress bar")
        self.shot("09-bulk-progress")
        w.click("Cancel")
        w.wait_text("Cancelled — ")
        self.shot("10-bulk-cancelled")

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

        w.drop([self.folder])
        w.wait_text("(3 images)")


if __name__ == "__main__":
    BINARY = sys.argv[1]
    SHOTS = sys.argv[2] if len(sys.argv) > 2 and not sys.argv[2].startswith("WindowTest") else None
    names = [a for a in sys.argv[2:] if a.startswith("WindowTest")]
    unittest.main(argv=[sys.argv[0], "-v", *names])
