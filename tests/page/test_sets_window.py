"""The set view in the real window: three frames of a walk cycle, cut at
different phases so that each alone comes out at another size, chosen with
Ctrl-click and cleaned as a set come out at one native size; an animated GIF
opens as its frames; a sheet of three sprites is sliced into them, and a
cell typed by hand is used.

    xvfb-run -a python3 test_sets_window.py KELVO_BINARY [SCREENSHOT_DIR]
"""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KelvoWindow, kelvo_cli  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
import sprites  # noqa: E402

BINARY = None
SHOTS = None
NATIVE = 16
SCALE = 4


def walk_frame(step):
    """One pose of a little walker: the body stays, the legs swap."""
    body = sprites.sprite(NATIVE, seed=11)
    pixels = [list(row) for row in body]
    legs = [(5, 7), (6, 9), (8, 10)][step]
    for y in range(NATIVE - 3, NATIVE):
        for x in range(NATIVE):
            pixels[y][x] = (40, 30, 20, 255) if x in legs else (0, 0, 0, 0)
    return pixels


def write_cut_frame(path, step):
    """The pose enlarged 4 ×, then cut at another phase per frame: a few
    pixel rows and columns off the top left, so the cells start elsewhere."""
    rows = sprites.enlarge(walk_frame(step), SCALE, noise_seed=step + 1)
    cut = (0, 2, 3)[step]
    kept = [row[cut * 4 :] for row in rows[cut:]]
    sprites.write_png(path, NATIVE * SCALE - cut, NATIVE * SCALE - cut, kept)


def cli(*args):
    return kelvo_cli(BINARY, *args)


class SetsWindowTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kelvo-sets-")
        self.folder = os.path.join(self.tmp, "walk")
        os.makedirs(self.folder)
        self.frames = [os.path.join(self.folder, "walk_%d.png" % (i + 1)) for i in range(3)]
        for step, path in enumerate(self.frames):
            write_cut_frame(path, step)
        self.window = KelvoWindow(BINARY, os.path.join(self.tmp, "data"), SHOTS).start()

    def tearDown(self):
        self.window.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def strip_sizes(self):
        """The natural size of every frame picture of the strip, once all are decoded."""
        return self.window.driver.execute_script(
            "const imgs = [...document.querySelectorAll('.set-strip img')];"
            "if (!imgs.length || !imgs.every((i) => i.complete && i.naturalWidth)) return null;"
            "return imgs.map((i) => [i.naturalWidth, i.naturalHeight]);"
        )

    def current_frame(self):
        return self.window.driver.execute_script(
            "const f = document.querySelector('.set-frame.is-current');"
            "return f ? [...document.querySelectorAll('.set-frame')].indexOf(f) : -1;"
        )

    def test_three_frames_chosen_with_ctrl_click_come_out_at_one_native_size(self):
        # Each frame alone is read with another native size: the jitter a set removes.
        alone = {tuple(json.loads(cli("detect", path, "--json").stdout)[k] for k in ("native_width", "native_height"))
                 for path in self.frames}
        self.assertGreater(len(alone), 1, alone)

        w = self.window
        w.click("Open Folder")
        w.answer_file_dialog(self.folder, "Open Folder")
        w.wait_text("(3 images)")
        w.button("walk_1.png").click()
        for name in ("walk_2.png", "walk_3.png"):
            ActionChains(w.driver).key_down(Keys.CONTROL).click(w.button(name)).key_up(Keys.CONTROL).perform()
        w.wait_for(lambda d: len(w.css(".list-item.is-selected")) == 3, message="three rows selected")

        w.click("Clean as a set")
        w.wait_for(lambda d: self.strip_sizes(), message="the frame strip")
        sizes = self.strip_sizes()
        self.assertEqual(len(sizes), 3)
        self.assertEqual(len(set(map(tuple, sizes))), 1, sizes)
        width, height = sizes[0]
        w.wait_text("3 frames · %d × %d px · cells 4 px" % (width, height))
        self.assertLessEqual(abs(width - NATIVE), 1)
        self.assertLessEqual(abs(height - NATIVE), 1)

        # Playback moves through the frames; a click on a frame stops on it.
        w.click("Play")
        w.wait_for(lambda d: self.current_frame() > 0, message="playback to advance")
        w.click("Pause")
        w.css(".set-frame")[2].click()
        w.wait_for(lambda d: self.current_frame() == 2, message="frame 3 shown")
        self.assertEqual(len(w.css(".set-player img")), 2, "the frame and its onion skin")
        if SHOTS:
            w.screenshot("set-view")

        out = os.path.join(self.tmp, "walk.gif")
        w.click("GIF…")
        w.answer_file_dialog(out, "Save animated GIF")
        w.wait_text("Saved the GIF animation walk.gif")
        with open(out, "rb") as f:
            self.assertEqual(f.read(6), b"GIF89a")

    def test_a_sheet_is_sliced_into_its_sprites_and_a_cell_typed_by_hand_is_used(self):
        # Three walker poses enlarged 4 × side by side, 8 px apart, as a generator draws a sheet.
        poses = [sprites.enlarge(walk_frame(step), SCALE) for step in range(3)]
        gap = 8
        width = 3 * NATIVE * SCALE + 4 * gap
        height = NATIVE * SCALE + 2 * gap
        blank = bytes(gap * 4)
        rows = [bytes(width * 4)] * gap
        for y in range(NATIVE * SCALE):
            rows.append(blank + b"".join(bytes(pose[y]) + blank for pose in poses))
        rows += [bytes(width * 4)] * gap
        sheet = os.path.join(self.folder, "sheet.png")
        sprites.write_png(sheet, width, height, rows)

        w = self.window
        w.click("Open Folder")
        w.answer_file_dialog(self.folder, "Open Folder")
        w.wait_text("(4 images)")
        w.button("sheet.png").click()
        w.click("Slice sheet")
        w.wait_text("sheet.png sliced")
        w.wait_for(lambda d: self.strip_sizes() and len(self.strip_sizes()) == 3, message="three sprites")
        sizes = self.strip_sizes()
        self.assertEqual(len(set(map(tuple, sizes))), 1, sizes)
        # Sprites are cut to what they show: the walker is a little narrower than its 16-pixel canvas.
        self.assertTrue(NATIVE - 3 <= sizes[0][0] <= NATIVE and NATIVE - 3 <= sizes[0][1] <= NATIVE, sizes)
        w.wait_text("3 frames · %d × %d px · cells 4 px" % tuple(sizes[0]))

        # A cell of 8 by hand: every sprite comes out at half the size.
        field = w.css("input[aria-label='Cell size']")[0]
        field.send_keys("8", Keys.ENTER)
        w.wait_text("cells 8 px")
        w.wait_for(lambda d: self.strip_sizes() and self.strip_sizes()[0][0] <= NATIVE // 2 + 1, message="half size")
        if SHOTS:
            w.screenshot("set-view-sliced")
        field.clear()
        field.send_keys("eight", Keys.ENTER)
        w.wait_text("Type a cell size such as 8")

    def test_an_animated_gif_opens_as_its_frames(self):
        gif = os.path.join(self.tmp, "walk.gif")
        cli("set", *self.frames, "-o", gif, "--no-outline")
        w = self.window
        w.click("Open Image")
        w.answer_file_dialog(gif, "Open Image")
        w.wait_text("walk.gif as a set")
        w.wait_for(lambda d: self.strip_sizes(), message="the frame strip")
        sizes = self.strip_sizes()
        self.assertEqual(len(sizes), 3)
        self.assertEqual(len(set(map(tuple, sizes))), 1, sizes)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
    unittest.main(argv=[sys.argv[0]], verbosity=2)
