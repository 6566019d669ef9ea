"""Figures for the page in the real window (run under X, e.g. xvfb-run -a):

    python3 bench/window/page_bench.py build/kelvo [preview step1 folder]

(the parts named, all by default; one part alone, run with two binaries in
turn, compares them on a busy machine better than two whole runs do)

1. Post-process preview: from the last slider change to the new preview on
   screen, 1024 x 1024 source (a 256 x 256 sprite enlarged 4x). Goal: 100 ms
   or less beyond the 150 ms debounce (250 ms in all).
2. A folder of 500 images: the list on screen after the folder dialog closed
   (goal: 300 ms or less), the thumbnails of the rows in view, then of the
   rows after a scroll to the middle and to the end, and the longest stall of
   the page's frame loop meanwhile (goal: no main-thread task over 50 ms,
   that is no gap between frames much above 50 ms).
3. Step 1 ready: from clicking a 1024 x 1024 image (32 px cells) in the
   folder list to its badge and first target preview on screen. Goal: 400 ms
   median or less.
4. A typed cell size to its new step 1 preview on screen, the debounce
   included. Goal: 250 ms or less.
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "page"))
from harness import KelvoWindow  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
import sprites  # noqa: E402

PREVIEW_RUNS = 10

# Changes the outline thickness slider and resolves with the milliseconds until the
# Preview box shows a new picture.
MEASURE_PREVIEW = """
const [value, done] = arguments;
const figure = [...document.querySelectorAll('figure.box')]
  .find((f) => f.querySelector('figcaption').textContent === 'Preview');
const slider = document.querySelector("input[aria-label='Outline thickness']");
const image = () => figure.querySelector('img.preview-image');
const before = image() && image().src;
const start = performance.now();
slider.value = value;
slider.dispatchEvent(new Event('input', {bubbles: true}));
const poll = () => {
  const img = image();
  if (img && img.src !== before && !img.classList.contains('is-stale') && img.complete) {
    const shown = performance.now();
    requestAnimationFrame(() => done([performance.now() - start, shown - start]));
  } else {
    setTimeout(poll, 2);
  }
};
poll();
"""

def bench_preview(window, tmp):
    path = os.path.join(tmp, "big.png")
    sprites.write_sprite(path, native=256, scale=4, seed=7, noise=False)
    window.click("Open Image")
    window.answer_file_dialog(path, "Open Image")
    window.wait_text("Step 1: Downscale", timeout=60)
    window.click("Confirm & Continue →")
    window.wait_for(lambda d: window.css("input[aria-label='Outline thickness']"), message="thickness slider")
    time.sleep(2)
    window.driver.set_script_timeout(30)
    times = []
    in_page_times = []
    for run in range(PREVIEW_RUNS):
        value = "2" if run % 2 == 0 else "1"
        total, in_page = window.driver.execute_async_script(MEASURE_PREVIEW, value)
        times.append(total)
        in_page_times.append(in_page)
    print(
        "preview after slider change (1024x1024, x4): median %.0f ms, min %.0f ms, max %.0f ms over %d runs"
        % (statistics.median(times), min(times), max(times), len(times))
    )
    print("  of which until the picture was in the page (before its frame): median %.0f ms"
          % statistics.median(in_page_times))
    window.click("Close")


# Clicks a list entry and resolves with the milliseconds until step 1 shows
# the grid's badge and the first target preview.
MEASURE_STEP1 = """
const [name, done] = arguments;
const button = [...document.querySelectorAll('.list-item')].find((b) => b.innerText.trim() === name);
const start = performance.now();
button.click();
const poll = () => {
  const badge = document.querySelector('.editor-header .badge');
  const figure = [...document.querySelectorAll('figure.box')]
    .find((f) => f.querySelector('figcaption').textContent.startsWith('Target'));
  const img = figure && figure.querySelector('img.preview-image:not(.is-stale)');
  const title = document.querySelector('.editor-title');
  if (title && title.textContent === name && badge && badge.textContent.startsWith('AI Upscaled') &&
      img && img.complete && img.naturalWidth > 0 && getComputedStyle(img).visibility === 'visible') {
    const shown = performance.now();
    requestAnimationFrame(() => done([performance.now() - start, shown - start]));
  } else {
    setTimeout(poll, 2);
  }
};
poll();
"""

# Types a cell width and resolves with the milliseconds until the target box
# shows the preview sampled on it.
MEASURE_CELL = """
const [value, done] = arguments;
const figure = [...document.querySelectorAll('figure.box')]
  .find((f) => f.querySelector('figcaption').textContent.startsWith('Target'));
const field = document.querySelector("input[aria-label='Cell width']");
const image = () => figure.querySelector('img.preview-image');
const before = image() && image().src;
const start = performance.now();
field.focus();
field.value = value;
field.dispatchEvent(new Event('input', {bubbles: true}));
const poll = () => {
  const img = image();
  if (img && img.src !== before && !img.classList.contains('is-stale') && img.complete &&
      getComputedStyle(img).visibility === 'visible') {
    const shown = performance.now();
    requestAnimationFrame(() => done([performance.now() - start, shown - start]));
  } else {
    setTimeout(poll, 2);
  }
};
poll();
"""

STEP1_RUNS = 10


def bench_step1(window, tmp):
    folder = os.path.join(tmp, "large")
    os.makedirs(folder)
    for i in range(2):
        sprites.write_sprite_at_size(os.path.join(folder, "large%d.png" % i), native=32, size=1024, seed=i, filled=True)
    window.click("Open Folder")
    window.answer_file_dialog(folder, "Open Folder")
    window.wait_for(lambda d: "(2 images)" in window.text(), timeout=60, message="list")
    window.wait_for(lambda d: "..." not in window.css(".list-heading")[0].text, timeout=60, message="thumbnails")
    window.driver.set_script_timeout(30)
    ready = []
    for run in range(STEP1_RUNS + 1):
        total, _ = window.driver.execute_async_script(MEASURE_STEP1, "large%d.png" % (run % 2))
        if run:  # the first opening warms the caches
            ready.append(total)
    print("step 1 ready after opening a 1024x1024 image: median %.0f ms, min %.0f ms, max %.0f ms over %d runs"
          % (statistics.median(ready), min(ready), max(ready), len(ready)))
    time.sleep(1)
    typed = []
    for run in range(PREVIEW_RUNS):
        total, _ = window.driver.execute_async_script(MEASURE_CELL, "16" if run % 2 == 0 else "32")
        typed.append(total)
    print("typed cell size to new step 1 preview (1024x1024): median %.0f ms, min %.0f ms, max %.0f ms over %d runs"
          % (statistics.median(typed), min(typed), max(typed), len(typed)))
    window.click("Close", within="section.editor")
    window.click("Close")


# Records (on the page's clock) the frame in which the folder's list first
# shows, and every gap between frames from now on.
WATCH_LIST = """
const [count] = arguments;
window.__listShownAt = null;
window.__frameGaps = [];
const listed = () => {
  const label = document.querySelector('.path-count');
  return label && label.textContent.includes('(' + count + ' images)') && document.querySelector('.list-item');
};
const observer = new MutationObserver(() => {
  if (window.__listShownAt === null && listed()) {
    observer.disconnect();
    requestAnimationFrame((now) => (window.__listShownAt = now));
  }
});
observer.observe(document.body, { childList: true, subtree: true, characterData: true });
let last = performance.now();
const tick = (now) => {
  window.__frameGaps.push(now - last);
  last = now;
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""

# True when every row inside the list's viewport shows its picture (or the
# placeholder of an unreadable file) and the list no longer waits for any.
ROWS_IN_VIEW_SHOWN = """
const list = document.querySelector('nav.image-list');
if (!list || list.querySelector('.list-loading')) return false;
const box = list.getBoundingClientRect();
const rows = [...list.querySelectorAll('.list-item')].filter((row) => {
  const r = row.getBoundingClientRect();
  return r.bottom > box.top && r.top < box.bottom;
});
return rows.length > 0 && rows.every((row) => {
  const img = row.querySelector('img.thumb');
  return row.querySelector('.thumb-unreadable') || (img && img.src.startsWith('data:image/') && img.complete);
});
"""


def wait_rows_in_view(window, message):
    start = time.perf_counter()
    window.wait_for(lambda d: d.execute_script(ROWS_IN_VIEW_SHOWN), timeout=120, message=message)
    return (time.perf_counter() - start) * 1000


def bench_folder(window, tmp):
    folder = os.path.join(tmp, "five-hundred")
    os.makedirs(folder)
    for i in range(500):
        sprites.write_sprite(os.path.join(folder, "sprite%03d.png" % i), native=32, scale=4, seed=i, noise=False)
    window.driver.execute_script(WATCH_LIST, 500)
    # The same frame loop with nothing to do: on a busy machine its gaps are
    # the floor that the folder's gaps must be read against.
    time.sleep(2)
    idle = window.driver.execute_script("return window.__frameGaps")
    window.click("Open Folder")
    window.answer_file_dialog(folder, "Open Folder")
    # The page's clock as the dialog closes; the frame gaps count from here,
    # not while the dialog was open.
    closed = window.driver.execute_script("window.__frameGaps = []; return performance.now();")
    start = time.perf_counter()
    window.wait_for(lambda d: d.execute_script("return window.__listShownAt !== null"), timeout=60, message="list")
    listed = window.driver.execute_script("return window.__listShownAt") - closed
    wait_rows_in_view(window, "thumbnails in view")
    first = (time.perf_counter() - start) * 1000
    scrolls = []
    for where in ("list.scrollHeight / 2", "list.scrollHeight"):
        window.driver.execute_script("const list = document.querySelector('nav.image-list'); list.scrollTop = %s;" % where)
        scrolls.append(wait_rows_in_view(window, "thumbnails after a scroll"))
    gaps = window.driver.execute_script("return window.__frameGaps")
    long_gaps = [g for g in gaps if g > 50]
    print("folder of 500 images: list on screen %.0f ms after the dialog closed (page clock; goal <= 300 ms); "
          "thumbnails of the rows in view after %.0f ms (includes polling)" % (listed, first))
    print("  after a scroll to the middle: %.0f ms, to the end: %.0f ms (include polling)" % tuple(scrolls))
    print("  longest frame gap %.0f ms, %d gaps over 50 ms in %d frames (goal: none over 50 ms); "
          "idle before opening: longest %.0f ms, %d of %d over 50 ms"
          % (max(gaps), len(long_gaps), len(gaps), max(idle), len([g for g in idle if g > 50]), len(idle)))


def main():
    binary = sys.argv[1]
    parts = sys.argv[2:] or ["preview", "step1", "folder"]
    tmp = tempfile.mkdtemp(prefix="kelvo-page-bench-")
    window = KelvoWindow(binary, os.path.join(tmp, "data")).start()
    try:
        if "preview" in parts:
            bench_preview(window, tmp)
        if "step1" in parts:
            bench_step1(window, tmp)
        if "folder" in parts:
            bench_folder(window, tmp)
    finally:
        window.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
