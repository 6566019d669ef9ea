"""Step 2's "Colours" section in the real window: a noisy sprite limited to
4 colours shows 4 swatches, and the saved file has 4 colours.

    xvfb-run -a python3 test_palette_window.py KELVO_BINARY [SCREENSHOT_DIR]
"""
import os
import random
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KelvoWindow, kelvo_cli  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
import sprites  # noqa: E402

BINARY = None
SHOTS = None


def noisy_sprite(path, size=24, colours=10, seed=7):
    """A native sprite of `colours` colours with ±5 noise: dozens of distinct colours."""
    rng = random.Random(seed)
    palette = [(rng.randrange(30, 225), rng.randrange(30, 225), rng.randrange(30, 225)) for _ in range(colours)]
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            if 2 <= x < size - 2 and 2 <= y < size - 2:
                r, g, b = palette[(x // 4 + y // 4 * 3) % colours]
                row += bytes(max(0, min(255, c + rng.randrange(-5, 6))) for c in (r, g, b)) + b"\xff"
            else:
                row += b"\x00\x00\x00\x00"
        rows.append(bytes(row))
    sprites.write_png(path, size, size, rows)


def saved_colours(path):
    out = kelvo_cli(BINARY, "palette", path).stdout
    return [line.split()[0] for line in out.splitlines()]


class ColoursWindowTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kelvo-colours-")
        self.folder = os.path.join(self.tmp, "sprites")
        os.makedirs(self.folder)
        self.sprite = os.path.join(self.folder, "gem.png")
        noisy_sprite(self.sprite)
        self.window = KelvoWindow(BINARY, os.path.join(self.tmp, "data"), SHOTS).start()

    def tearDown(self):
        self.window.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def swatch_count(self):
        # Counted in the page: the list re-renders while the palette loads.
        return self.window.driver.execute_script("return document.querySelectorAll('.colour-swatch').length")

    def first_swatch(self, attribute):
        return self.window.driver.execute_script(
            "const s = document.querySelector('.colour-swatch'); return s && s.getAttribute(arguments[0])", attribute
        )

    def click_first_swatch(self):
        def clicked(_):
            try:
                self.window.css(".colour-swatch")[0].click()
                return True
            except Exception:  # noqa: BLE001 - re-rendered under the pointer: try the new one
                return False

        self.window.wait_for(clicked, message="a swatch to click")

    def test_limit_to_four_colours_shows_four_swatches_and_saves_four(self):
        w = self.window
        w.click("Open Folder")
        w.answer_file_dialog(self.folder, "Open Folder")
        w.wait_text("FOLDER:")
        w.button("gem.png").click()
        w.wait_text("Step 1")
        w.click("Skip (Keep Original)")
        w.wait_text("Colours")
        w.wait_for(lambda d: self.swatch_count() > 4, message="the sprite's own colours as swatches")
        before = self.swatch_count()

        w.checkbox("Limit to N colours").click()
        field = w.driver.find_element(By.CSS_SELECTOR, "input[aria-label='Colour count']")
        w.set_input(field, "4")
        w.wait_for(lambda d: self.swatch_count() == 4, message="4 swatches")
        w.wait_text("4 colours")
        self.assertGreater(before, 4)
        # A count out of range, once left, shows the count used: the field
        # kept "1" or "99999" while the limit stayed where it was.
        for typed, used in (("1", "2"), ("99999", "256"), ("abc", "256"), ("4", "4")):
            w.set_input(field, typed)
            w.wait_for(lambda d: field.get_attribute("value") == used, message="%r settles on %s" % (typed, used))
            w.wait_text("Limited to %s colours" % used)
        w.wait_for(lambda d: self.swatch_count() == 4, message="4 swatches again")
        # Hover text: hex and count; a click highlights and a second click clears.
        self.assertRegex(self.first_swatch("title"), r"^#[0-9a-f]{6} · \d+ pixels")
        self.click_first_swatch()
        w.wait_for(lambda d: self.first_swatch("aria-pressed") == "true", message="swatch selected")
        w.wait_for(
            lambda d: d.execute_script(
                "const i = [...document.querySelectorAll('figure.box img.preview-image')].pop();"
                "return i && i.src.startsWith('data:image/png') && i.src.length > 0"
            ),
            message="highlighted preview",
        )
        if SHOTS:
            w.screenshot("colours-limited")
        self.click_first_swatch()
        w.wait_for(lambda d: self.first_swatch("aria-pressed") == "false", message="highlight cleared")

        w.click("Save")
        w.wait_text("Saved!")
        self.assertEqual(len(saved_colours(self.sprite)), 4)

        # Clear switches the step off (the file itself now holds the 4 colours saved).
        w.click("Clear")
        w.wait_text("All colours kept")
        self.assertFalse(w.checkbox("Limit to N colours").is_selected())

    def one_palette_for_all_from_a_file(self, name, text, shown):
        w = self.window
        noisy_sprite(os.path.join(self.folder, "coin.png"), seed=9)
        palette = os.path.join(self.tmp, name)
        with open(palette, "w", newline="") as f:
            f.write(text)
        w.click("Open Folder")
        w.answer_file_dialog(self.folder, "Open Folder")
        w.wait_text("(2 images)")
        w.click("Bulk Process")
        w.wait_text("Apply to All")
        w.checkbox("One palette for all").click()
        w.click("Use palette…", within=".bulk")
        w.answer_file_dialog(palette, "Use Palette")
        w.wait_text(shown)
        w.click("Apply to All")
        w.wait_text("processed")
        for image in ("gem.png", "coin.png"):
            colours = saved_colours(os.path.join(self.folder, image))
            self.assertTrue(colours, image)
            self.assertTrue(set(colours) <= {"#ff0044", "#110602", "#29adff", "#ffffff"}, (image, colours))

    def test_one_palette_for_all_from_a_lospec_hex_file(self):
        self.one_palette_for_all_from_a_file("four.hex", "ff0044\n110602\n29adff\nffffff\n", "Palette four.hex (4 colours)")

    def test_one_palette_for_all_from_a_gimp_gpl_file(self):
        # GIMP's own layout: header, name, a comment, aligned columns, CRLF line ends.
        text = "GIMP Palette\r\nName: four\r\n# from a game\r\n255   0  68\tred\r\n 17   6   2\r\n 41 173 255\r\n255 255 255\r\n"
        self.one_palette_for_all_from_a_file("four.gpl", text, "Palette four.gpl (4 colours)")


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
    unittest.main(argv=[sys.argv[0]], verbosity=2)
