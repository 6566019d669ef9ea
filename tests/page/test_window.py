"""The page in the real window: open, list, edit, save, bulk, revert,
remembered colour, quick edit and the error texts.

    xvfb-run -a python3 test_window.py KELVO_BINARY [SCREENSHOT_DIR]
"""
import glob
import hashlib
import json
import math
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KelvoWindow, find_windows  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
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
        # index.html's first screen has given way to the page's own.
        self.assertEqual(len(w.css(".header")), 1)
        self.assertEqual(w.css("#first-screen"), [])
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
        self.wait_box_image(w, "Target")
        # The target box names the size of the picture it shows.
        w.wait_text("Target (%d x %d)" % tuple(self.target_size(w)))
        self.shot("03-step1")

        # Square cells: ten cells typed across give ten down as well.
        width = w.driver.find_element(By.CSS_SELECTOR, "input[aria-label='Width']")
        w.set_input(width, "10")
        height = w.driver.find_element(By.CSS_SELECTOR, "input[aria-label='Height']")
        w.wait_for(lambda d: height.get_attribute("value") == "10", message="ten cells down")
        w.wait_text("AI Upscaled 6.4x")
        w.click("Reset")
        w.wait_for(lambda d: height.get_attribute("value") == "16", message="sixteen cells again")
        w.wait_text("AI Upscaled 4x")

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
        saved_size = sprites.png_size(hero)
        self.assertLess(saved_size[0], 20)
        w.wait_no_text("Saved!", timeout=5)

        # Saving again gives the same sprite: the editor goes on from the
        # bytes it opened, not from its own result (which a second downscale
        # by 4 cut to 4 x 4 pixels).
        w.click("Save")
        w.wait_text("Saved!")
        self.assertEqual(sprites.png_size(hero), saved_size)
        backups = glob.glob(os.path.join(self.folder, ".kelvo", "cache", "*_original.png"))
        self.assertIn(original, [sha(b) for b in backups])
        w.wait_no_text("Saved!", timeout=5)

        # A name typed without an extension is saved as a PNG (it once failed:
        # "The image format could not be determined").
        target = os.path.join(self.tmp, "hero_copy.png")
        w.click("Save As...")
        w.answer_file_dialog(target[: -len(".png")], "Save As")
        w.wait_text("Saved!")
        self.assertTrue(os.path.isfile(target))
        self.assertFalse(os.path.exists(target[: -len(".png")]))
        self.assertEqual(sprites.png_size(target), saved_size)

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
        # The line says why nothing was written, not only the file system's word.
        w.wait_text("the original could not be backed up, so the file was left unchanged")
        self.assertEqual(sha(slime), original)
        with open(os.path.join(self.folder, ".kelvo", "state.json")) as f:
            self.assertNotIn("post_processed", f.read())

        # The editor stays usable at the window's smallest size.
        w.driver.set_window_size(1000, 700)
        w.wait_for(lambda d: d.execute_script("return window.innerWidth") <= 1000, message="resized")
        fits = w.driver.execute_script(
            "const r = [...document.querySelectorAll('button')].find((b) => b.innerText === 'Save')"
            "  .getBoundingClientRect();"
            "const s = document.querySelector('.editor-footer .status').getBoundingClientRect();"
            "return r.bottom <= innerHeight && r.right <= innerWidth"
            "  && s.bottom <= innerHeight && s.right <= r.left"
            "  && document.documentElement.scrollWidth <= innerWidth"
        )
        self.assertTrue(fits)
        self.shot("14-smallest-window")

    def test_a_file_that_cannot_be_read_says_why_and_offers_nothing_to_save(self):
        # It once opened as a 0 x 0 image "kept at its size", with Confirm
        # and Save leading nowhere.
        with open(os.path.join(self.folder, "empty.png"), "wb"):
            pass
        with open(os.path.join(self.folder, "hero.png"), "rb") as f:
            whole = f.read()
        with open(os.path.join(self.folder, "cut.png"), "wb") as f:
            f.write(whole[: len(whole) // 2])
        w = self.open_window()
        self.open_folder(w, self.folder)
        w.wait_text("(5 images)")
        for name, reason in (("empty.png", "The file is empty"), ("cut.png", "truncated")):
            # The row's text is its placeholder ("?") and the name.
            w.driver.execute_script(
                "[...document.querySelectorAll('.list-item')].find((r) => r.innerText.trim().endsWith(arguments[0])).click()",
                name,
            )
            w.wait_text("Cannot open this image")
            w.wait_text(reason)
            self.assertEqual(w.texts(".editor-title"), [name])
            self.assertNotIn("Confirm & Continue", w.text())
            self.assertNotIn("kept at its size", w.text())
            self.shot("15-unreadable-" + name)
        # The next image opens as usual.
        w.button("hero.png").click()
        w.wait_text("AI Upscaled 4x")
        self.assertNotIn("Cannot open this image", w.text())

    def test_a_failed_open_of_another_folder_leaves_the_open_one_as_it_was(self):
        empty = os.path.join(self.tmp, "empty")
        os.makedirs(empty)
        # A file where the workspace's folder goes: the workspace cannot be made.
        blocked = os.path.join(self.tmp, "blocked")
        os.makedirs(blocked)
        shutil.copy(os.path.join(self.folder, "hero.png"), blocked)
        with open(os.path.join(blocked, ".kelvo"), "w") as f:
            f.write("in the way\n")
        w = self.open_window()
        self.open_folder(w, empty)
        w.wait_text("(0 images)")
        w.wait_text("No images in this folder")
        w.click("Open Folder")
        w.answer_file_dialog(blocked, "Open Folder")
        # The error names the folder and why Kelvo writes into it.
        w.wait_text("Could not open: blocked cannot hold the .kelvo folder where Kelvo keeps backups")
        # The error bar speaks of the folder that failed; the empty folder
        # still listed did not fail to load.
        self.assertEqual(w.texts(".path-name"), ["empty"])
        w.wait_text("No images in this folder")
        self.assertNotIn("Folder could not be loaded", w.text())
        self.shot("16-failed-open")

    def test_a_double_click_opens_one_dialog(self):
        # The second click came before the first dialog showed and stacked a
        # second one behind it, whose answer opened (or wrote) once more.
        w = self.open_window()

        def double_click(label):
            w.driver.execute_script("arguments[0].click(); arguments[0].click();", w.wait_button(label))
            time.sleep(1.5)

        double_click("Open Folder")
        self.assertEqual(len(find_windows("Open Folder")), 1)
        w.answer_file_dialog(self.folder, "Open Folder")
        w.wait_text("(3 images)")
        time.sleep(1)
        self.assertEqual(find_windows("Open Folder"), [])

        w.click("Pack sheet…")
        double_click("Pack…")
        self.assertEqual(len(find_windows("Save sprite sheet")), 1)
        # Typed without its extension, the sheet is still written as a PNG
        # (the writer refused the bare name).
        w.answer_file_dialog(os.path.join(self.tmp, "sheet"), "Save sprite sheet")
        w.wait_text("sheet.png")
        self.assertTrue(os.path.isfile(os.path.join(self.tmp, "sheet.png")))
        time.sleep(1)
        self.assertEqual(find_windows("Save sprite sheet"), [])

    def test_frames_list_in_natural_order_and_an_unreadable_one_is_left_out_of_the_sheet(self):
        # One bad file once failed the whole sheet, and walk_10 was listed
        # (and packed) between walk_1 and walk_2.
        frames = os.path.join(self.tmp, "frames")
        os.makedirs(frames)
        for i in (1, 2, 10):
            sprites.write_sprite(os.path.join(frames, "walk_%d.png" % i), native=8, scale=2, seed=i)
        open(os.path.join(frames, "empty.png"), "wb").close()
        w = self.open_window()
        self.open_folder(w, frames)
        w.wait_text("(4 images)")
        self.assertEqual(self.list_names(w), ["empty.png", "walk_1.png", "walk_2.png", "walk_10.png"])
        w.click("Pack sheet…")
        w.click("Pack…")
        w.answer_file_dialog(os.path.join(self.tmp, "walk.png"), "Save sprite sheet")
        w.wait_text("1 file could not be read and was left out:")
        self.assertIn("empty.png: The file is empty", w.text())
        self.assertIn("3 sprites on 1 page", w.text())
        self.assertTrue(os.path.isfile(os.path.join(self.tmp, "walk.png")))
        self.shot("18-pack-skipped")

    def test_the_grid_finder_decides_step_1_and_shows_its_cells(self):
        # 32 native pixels on 176: cells of 5.5, which the fixed rule reads as
        # 58 x 58 and the grid finder as 32 x 32; and 32 px cells on 1024.
        grid = os.path.join(self.tmp, "grid")
        os.makedirs(grid)
        sprites.write_sprite_at_size(os.path.join(grid, "fractional.png"), native=32, size=176, seed=1, filled=True)
        sprites.write_sprite_at_size(os.path.join(grid, "large.png"), native=32, size=1024, seed=6, filled=True)
        sprites.write_sprite(os.path.join(grid, "times4.png"), native=16, scale=4, seed=2)
        w = self.open_window()
        self.open_folder(w, grid)
        w.wait_text("(3 images)")

        w.button("fractional.png").click()
        w.wait_text("AI Upscaled 5.5x")
        w.wait_text("Target (32 x 32)")
        self.wait_box_image(w, "Target")
        self.assertEqual(self.target_size(w), [32, 32])
        self.assertNotIn("unsure", w.text())
        self.shot("15-step1-cells-fractional")
        self.assert_cells_drawn_on_lines(w, cell=5.5, image_size=176)

        # Dragging on the lines moves the grid: 3 screen pixels at 1x are 3 image pixels.
        offset_x = w.driver.find_element(By.CSS_SELECTOR, "input[aria-label='Offset x']")
        original = w.css("figure.box .preview-box")[0]
        ActionChains(w.driver).move_to_element(original).click_and_hold().move_by_offset(3, 0).release().perform()
        w.wait_for(lambda d: offset_x.get_attribute("value") == "3", message="offset moved by the drag")
        w.click("Reset")
        w.wait_for(lambda d: offset_x.get_attribute("value") == "0", message="offset back")

        # A typed cell size: the offsets are fitted to it and the preview follows.
        cell = w.driver.find_element(By.CSS_SELECTOR, "input[aria-label='Cell width']")
        cell.send_keys(Keys.CONTROL, "a")
        cell.send_keys("11")
        w.wait_text("AI Upscaled 11x")
        # 176 / 11: 16 cells, or 15 where the fitted offset cuts one at each end.
        # The size seen by the wait itself: read again, the picture may be
        # between two previews and have none.
        def eleven_px_preview(_):
            size = self.target_size(w)
            return size if size and size[0] in (15, 16) else None

        size = w.wait_for(eleven_px_preview, message="preview of 11 px cells")
        w.wait_text("Target (%d x %d)" % tuple(size))
        w.click("Reset")
        w.wait_text("Target (32 x 32)")

        # 1024 x 1024 of 32 px cells: the whole image at Fit, below 1x.
        w.button("large.png").click()
        w.wait_text("AI Upscaled 32x")
        w.wait_text("Target (32 x 32)")
        self.wait_box_image(w, "Target")
        fit = w.driver.execute_script(
            "const box = [...document.querySelectorAll('figure.box')][0].querySelector('.preview-box');"
            "const b = box.getBoundingClientRect();"
            "const i = box.querySelector('img.preview-image').getBoundingClientRect();"
            "return {scale: Number(box.dataset.scale), box: [b.left, b.top, b.right, b.bottom],"
            "  image: [i.left, i.top, i.right, i.bottom]}"
        )
        self.assertLess(fit["scale"], 1, fit)
        box, image = fit["box"], fit["image"]
        for k in (0, 1):
            self.assertGreaterEqual(image[k], box[k] - 0.5, fit)
            self.assertLessEqual(image[k + 2], box[k + 2] + 0.5, fit)
        self.assertGreaterEqual(max(image[2] - image[0], image[3] - image[1]), box[2] - box[0] - 1, fit)
        self.assertIn("Fit", w.texts(".zoom-controls .is-active"))
        self.shot("16-step1-cells-1024")
        self.assert_cells_drawn_on_lines(w, cell=32, image_size=1024)

        # A clean 4x enlargement: 16 cells across; the target trims its transparent border.
        w.button("times4.png").click()
        w.wait_text("AI Upscaled 4x")
        cells = w.driver.find_element(By.CSS_SELECTOR, "input[aria-label='Width']")
        w.wait_for(lambda d: cells.get_attribute("value") == "16", message="16 cells across")
        self.wait_box_image(w, "Target")
        w.wait_text("Target (%d x %d)" % tuple(self.target_size(w)))

    def target_size(self, w):
        return w.driver.execute_script(
            "const box = [...document.querySelectorAll('figure.box')].find((f) =>"
            "  f.querySelector('figcaption').innerText.startsWith('Target'));"
            "const img = box && box.querySelector('img.preview-image:not(.is-stale)');"
            "return img && img.complete ? [img.naturalWidth, img.naturalHeight] : null"
        )

    def assert_cells_drawn_on_lines(self, w, cell, image_size):
        """Screen pixels on cell boundaries the fixture was drawn with change
        when the Cells lines are switched off; pixels inside cells do not."""
        geometry = w.driver.execute_script(
            "const box = [...document.querySelectorAll('figure.box')][0].querySelector('.preview-box');"
            "const b = box.getBoundingClientRect();"
            "const i = box.querySelector('img.preview-image').getBoundingClientRect();"
            "return {left: i.left, top: i.top, scale: Number(box.dataset.scale), boxRight: b.right}"
        )
        scale = geometry["scale"]
        # Boundaries where the sampling starts cells: the first pixel whose centre is in the cell.
        starts = [math.ceil(i * cell - 0.5) for i in range(1, int(image_size / cell))]
        picks = [starts[len(starts) // 3], starts[len(starts) // 2]]
        row = int(geometry["top"] + (image_size * scale) / 2) + 2
        # The page snaps fractional positions to whole screen pixels.
        on_line = [round(geometry["left"] + at * scale) for at in picks]
        inside = [round(geometry["left"] + (at + cell / 2) * scale) for at in picks]

        def pixels():
            # A line on a boundary between screen pixels lands on one of them.
            _, _, rows = w.screen_pixels()
            return [[rows[row][x + d] for d in (-1, 0, 1)] for x in on_line], [rows[row][x] for x in inside]

        with_lines = pixels()
        w.click("Cells")
        w.wait_for(lambda d: not w.css(".cells-overlay"), message="cells hidden")
        without = pixels()
        w.click("Cells")
        w.wait_for(lambda d: w.css(".cells-overlay"), message="cells shown")
        changed = [any(a != b for a, b in zip(on, off)) for on, off in zip(with_lines[0], without[0])]
        self.assertTrue(all(changed), (geometry, on_line, with_lines, without))
        self.assertEqual(with_lines[1], without[1], (geometry, inside))

    def test_restore_original_brings_back_the_original_bytes(self):
        w = self.open_window()
        self.open_folder(w, self.folder)
        w.wait_text("(3 images)")
        hero = os.path.join(self.folder, "hero.png")
        with open(hero, "rb") as f:
            original = f.read()
        w.button("hero.png").click()
        w.wait_text("Step 1: Downscale")
        self.assertEqual(w.css(".editor-restore"), [])  # nothing saved yet
        w.click("Confirm & Continue →")
        self.wait_box_image(w, "Preview")
        w.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.CONTROL, "s")
        w.wait_text("Saved!")
        with open(hero, "rb") as f:
            self.assertNotEqual(f.read(), original)

        w.click("Restore original")
        w.answer_message_box("Restore original", "Escape")  # cancelled: nothing happens
        time.sleep(1)
        with open(hero, "rb") as f:
            self.assertNotEqual(f.read(), original)
        w.click("Restore original")
        w.answer_message_box("Restore original")
        w.wait_text("Original restored")
        with open(hero, "rb") as f:
            self.assertEqual(f.read(), original)
        with open(os.path.join(self.folder, ".kelvo", "state.json")) as f:
            versions = json.load(f)["sources"]["hero.png"]["versions"]
        self.assertEqual([v["version_type"] for v in versions], ["original", "downscaled", "original"])
        w.wait_text("AI Upscaled 4x")  # the editor starts over on the restored file

        # Escape closes the editor; Page Down opens the next image.
        w.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        w.wait_text("Select an image from the left panel to edit")
        w.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.PAGE_DOWN)
        w.wait_for(lambda d: w.texts(".editor-title") == ["Coin.PNG"], message="first image opened")
        w.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.PAGE_DOWN)
        w.wait_for(lambda d: w.texts(".editor-title") == ["hero.png"], message="next image opened")

    def test_bulk_downscale_leaves_never_enlarged_art_at_its_size(self):
        tiles = os.path.join(self.tmp, "tiles")
        os.makedirs(tiles)
        sprites.write_native(os.path.join(tiles, "tile.png"), native=32, seed=9)
        sprites.write_sprite_at_size(os.path.join(tiles, "fractional.png"), native=32, size=176, seed=1)
        w = self.open_window()
        self.open_folder(w, tiles)
        w.wait_text("(2 images)")
        w.click("Bulk Process")
        w.checkbox("Downscale (auto-detect per image)").click()
        w.click("Apply to All")
        w.wait_text("Done — 2 images processed")
        self.assertEqual(sprites.png_size(os.path.join(tiles, "tile.png")), (32, 32))
        width, height = sprites.png_size(os.path.join(tiles, "fractional.png"))
        self.assertLessEqual(max(width, height), 32)
        self.assertGreater(min(width, height), 20)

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
        # broken.png cannot be drawn: its row keeps a marked placeholder.
        w.wait_for(lambda d: len(w.css(".list-item .thumb-unreadable")) == 1, message="placeholder")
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

    def test_cancel_while_one_palette_for_all_is_found_stops_the_run(self):
        # "One palette for all" is found over every image before the run
        # starts; a Cancel pressed then once went unheard and every image
        # was processed.
        crowd = os.path.join(self.tmp, "crowd")
        os.makedirs(crowd)
        first = os.path.join(crowd, "s000.png")
        sprites.write_sprite(first, native=32, scale=8, seed=3)
        for i in range(1, 200):
            shutil.copy(first, os.path.join(crowd, "s%03d.png" % i))
        original = sha(first)
        w = self.open_window()
        self.open_folder(w, crowd)
        w.wait_text("(200 images)")
        w.click("Bulk Process")
        w.checkbox("One palette for all").click()
        w.click("Apply to All")
        w.click("Cancel")
        w.wait_text("Cancelled — 0 processed, 0 failed", timeout=120)
        time.sleep(1)
        self.assertNotIn("Done", w.text())
        for path in glob.glob(os.path.join(crowd, "*.png")):
            self.assertEqual(sha(path), original, path)

    def test_bulk_outline_thickness_settles_in_its_range(self):
        # Left empty the field sent a thickness of 0 (no outline although
        # Outline was ticked); left at 9 it sent 9 past the field's 5.
        w = self.open_window()
        self.open_folder(w, self.folder)
        w.wait_text("(3 images)")
        w.click("Bulk Process")
        if not w.checkbox("Outline").is_selected():
            w.checkbox("Outline").click()
        field = w.driver.find_element(By.CSS_SELECTOR, "input[aria-label='Thickness']")
        for typed, settled in (("3", "3"), ("9", "5"), ("", "5"), ("0", "1")):
            w.set_input(field, typed)
            w.wait_for(lambda d: field.get_attribute("value") == settled, message="%r settles on %s" % (typed, settled))

    def test_one_image_folder_at_the_smallest_window(self):
        # The folder bar at 1000 px kept wrapping its buttons onto two lines
        # and cut the folder's name to a few letters; a finished run showed
        # Revert All and Close twice; Escape closed the editor but not the
        # panels. The counts keep the folder view's own wording.
        single = os.path.join(self.tmp, "walk cycle sprites")
        os.makedirs(single)
        sprites.write_sprite(os.path.join(single, "hero.png"), native=16, scale=4, seed=2)
        w = self.open_window()
        w.driver.set_window_size(1000, 700)
        w.wait_for(lambda d: d.execute_script("return window.innerWidth") <= 1000, message="resized")
        self.open_folder(w, single)
        w.wait_text("(1 images)")
        bar = w.driver.execute_script(
            "const bar = document.querySelector('.path-bar');"
            "const lines = (e) => { const r = document.createRange(); r.selectNodeContents(e);"
            "  return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size; };"
            "return {overflow: bar.scrollWidth - bar.clientWidth,"
            "  wrapped: [...bar.querySelectorAll('button, .path-count, .check span')]"
            "    .filter((e) => lines(e) > 1).map((e) => e.innerText),"
            "  name: document.querySelector('.path-name').innerText}"
        )
        self.assertEqual(bar["overflow"], 0, bar)
        self.assertEqual(bar["wrapped"], [], bar)
        self.assertEqual(bar["name"], "walk cycle sprites", bar)
        self.shot("17-smallest-folder-bar")

        w.click("Bulk Process")
        w.click("Apply to All")
        w.wait_text("Done — 1 images processed")
        labels = w.texts("section.bulk button")
        self.assertEqual((labels.count("Revert All"), labels.count("Close")), (1, 1), labels)
        w.click("Revert All")
        w.wait_text("Reverted 1 images to originals")

        # Escape closes the folder's panels as it closes the editor.
        body = w.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.ESCAPE)
        w.wait_for(lambda d: not w.css("section.bulk"), message="bulk panel closed by Escape")
        w.click("Pack sheet…")
        w.wait_text("Packing 1 image")
        body.send_keys(Keys.ESCAPE)
        w.wait_for(lambda d: not w.css("section.pack"), message="pack panel closed by Escape")
        w.wait_text("Select an image from the left panel to edit")

    def test_a_newer_folder_wins_over_one_still_loading(self):
        many = os.path.join(self.tmp, "many")
        os.makedirs(many)
        for i in range(800):
            sprites.write_sprite(os.path.join(many, "s%03d.png" % i), native=8, scale=4, seed=i, noise=False)
        w = self.open_window()
        self.open_folder(w, many)
        w.wait_text("(800 images)")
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

    def test_a_quick_edit_saved_twice_downscales_once(self):
        # Without a folder there is no backup to go on from; the second Save
        # once downscaled the first one's result again (16 px to 4 px).
        slime = os.path.join(self.folder, "slime.png")
        w = self.open_window()
        w.click("Open Image")
        w.answer_file_dialog(slime, "Open Image")
        w.wait_text("AI Upscaled 4x")
        w.click("Confirm & Continue →")
        self.wait_box_image(w, "Preview")
        w.click("Save")
        w.wait_text("Saved!")
        saved_size = sprites.png_size(slime)
        self.assertLess(saved_size[0], 20)
        # The editor starts over on the saved file, which is not enlarged.
        w.wait_text("Step 1: Downscale")
        w.wait_text("%d x %d" % saved_size)
        self.assertNotIn("AI Upscaled", w.text())
        w.click("Confirm & Continue →")
        self.wait_box_image(w, "Preview")
        w.wait_no_text("Saved!", timeout=5)
        w.click("Save")
        w.wait_text("Saved!")
        self.assertEqual(sprites.png_size(slime), saved_size)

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
            "Could not open: Error: Choose a folder or a PNG, JPG, JPEG, BMP, WebP, or GIF image."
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
