"""The folder list in the real window with a folder of hundreds of images:
every file is listed, the rows scrolled into view get their pictures, an
unreadable file gets the placeholder, and Page Down keeps the current row in
view.

    xvfb-run -a python3 test_list_window.py KELVO_BINARY [SCREENSHOT_DIR]
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KelvoWindow  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
import sprites  # noqa: E402

BINARY = None
SHOTS = None
COUNT = 300
RED = (230, 20, 30)

# The rows inside the list's viewport: [name, "picture" | "placeholder" | "empty"].
ROWS_IN_VIEW = """
const list = document.querySelector('nav.image-list');
const box = list.getBoundingClientRect();
return [...list.querySelectorAll('.list-item')]
  .filter((row) => { const r = row.getBoundingClientRect(); return r.bottom > box.top + 1 && r.top < box.bottom - 1; })
  .map((row) => {
    const img = row.querySelector('img.thumb');
    const state = row.querySelector('.thumb-unreadable') ? 'placeholder'
      : img && img.src.startsWith('data:image/') && img.complete && img.naturalWidth > 0 ? 'picture' : 'empty';
    return [row.querySelector('.list-name').textContent, state];
  });
"""


def solid_png(path, size, colour):
    sprites.write_png(path, size, size, [bytes(colour + (255,)) * size] * size)


class ListWindowTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kelvo-list-")
        self.folder = os.path.join(self.tmp, "many")
        os.makedirs(self.folder)
        self.names = []
        for i in range(COUNT):
            name = "s%03d.png" % i
            sprites.write_sprite(os.path.join(self.folder, name), native=8, scale=4, seed=i, noise=False)
            self.names.append(name)
        # The last row: a picture whose colour is checked on screen.
        solid_png(os.path.join(self.folder, "zz-red.png"), 96, RED)
        # Halfway down: a file that is not an image at all.
        with open(os.path.join(self.folder, "s150-broken.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n not really")
        self.names = sorted(self.names + ["zz-red.png", "s150-broken.png"])
        self.window = KelvoWindow(BINARY, os.path.join(self.tmp, "data"), SHOTS).start()

    def tearDown(self):
        self.window.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def rows_in_view(self):
        return self.window.driver.execute_script(ROWS_IN_VIEW)

    def scroll_to(self, top):
        return self.window.driver.execute_script(
            "const list = document.querySelector('nav.image-list'); list.scrollTop = arguments[0]; return list.scrollTop;",
            top,
        )

    def wait_pictures_in_view(self):
        def done(_):
            rows = self.rows_in_view()
            return rows and all(state != "empty" for _, state in rows)

        self.window.wait_for(done, message="pictures for the rows in view")
        return self.rows_in_view()

    def test_every_file_is_listed_and_rows_in_view_get_their_pictures(self):
        w = self.window
        w.click("Open Folder")
        w.answer_file_dialog(self.folder, "Open Folder")
        w.wait_text("(%d images)" % len(self.names))

        first = self.wait_pictures_in_view()
        self.assertEqual(first[0], [self.names[0], "picture"])
        self.assertTrue(all(state == "picture" for _, state in first), first)

        # Scrolling through the whole list meets every file once, in order,
        # and every row met shows its picture (the broken file its placeholder).
        seen = []
        top = 0
        while True:
            for name, state in self.wait_pictures_in_view():
                if name not in seen:
                    seen.append(name)
                    self.assertEqual(state, "placeholder" if name == "s150-broken.png" else "picture", name)
            height = w.driver.execute_script("return document.querySelector('nav.image-list').clientHeight")
            moved = self.scroll_to(top + height // 2)
            if moved == top:
                break
            top = moved
        self.assertEqual(seen, self.names)

        # The last row's thumbnail shows the file's colour on screen.
        box = w.driver.execute_script(
            "const row = [...document.querySelectorAll('.list-item')].pop();"
            "const r = row.querySelector('img.thumb').getBoundingClientRect();"
            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];"
        )
        _, _, pixels = w.screen_pixels()
        r, g, b, _ = pixels[box[1]][box[0]]
        self.assertTrue(all(abs(c - e) <= 8 for c, e in zip((r, g, b), RED)), (r, g, b))
        if SHOTS:
            w.screenshot("list-scrolled-to-end")

        # Straight to the middle: the rows there load without the ones between.
        self.scroll_to(0)
        middle = w.driver.execute_script(
            "const list = document.querySelector('nav.image-list'); list.scrollTop = list.scrollHeight / 2;"
            "return list.scrollTop;"
        )
        self.assertGreater(middle, 0)
        self.assertTrue(all(state != "empty" for _, state in self.wait_pictures_in_view()))

    def test_page_down_keeps_the_current_image_in_view(self):
        w = self.window
        w.click("Open Folder")
        w.answer_file_dialog(self.folder, "Open Folder")
        w.wait_text("(%d images)" % len(self.names))
        in_view = [name for name, _ in self.wait_pictures_in_view()]
        last = in_view[-1]
        w.button(last).click()
        w.wait_text("Step 1")
        for _ in range(4):
            w.driver.find_element("css selector", "body").send_keys(Keys.PAGE_DOWN)
        target = self.names[self.names.index(last) + 4]
        w.wait_for(
            lambda d: d.execute_script(
                "const c = document.querySelector('.list-item.is-current'); return c && c.innerText.trim();"
            )
            == target,
            message="the fourth image after %s selected" % last,
        )
        self.assertIn(target, [name for name, _ in self.wait_pictures_in_view()])


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
    unittest.main(argv=[sys.argv[0]], verbosity=2)
