"""Figures for the page in the real window (run under X, e.g. xvfb-run -a):

    python3 bench/page/window_bench.py build/kelvo

1. Post-process preview: from the last slider change to the new preview on
   screen, 1024 x 1024 source (a 256 x 256 sprite enlarged 4x). Goal: 250 ms
   or less, the 150 ms debounce included.
2. A folder of 500 images: the list on screen, then every thumbnail loaded,
   and the longest stall of the page's frame loop meanwhile (goal: list
   within 1 s, no long stalls while thumbnails load).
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

# Changes the merge slider and resolves with the milliseconds until the
# Preview box shows a new picture.
MEASURE_PREVIEW = """
const [value, done] = arguments;
const figure = [...document.querySelectorAll('figure.box')]
  .find((f) => f.querySelector('figcaption').textContent === 'Preview');
const slider = document.querySelector("input[aria-label='Merge threshold']");
const image = () => figure.querySelector('img.preview-image');
const before = image() && image().src;
const start = performance.now();
slider.value = value;
slider.dispatchEvent(new Event('input', {bubbles: true}));
const poll = () => {
  const img = image();
  if (img && img.src !== before && !img.classList.contains('is-stale') && img.complete) {
    requestAnimationFrame(() => done(performance.now() - start));
  } else {
    setTimeout(poll, 2);
  }
};
poll();
"""

# Records the longest gap between animation frames from now on.
WATCH_FRAMES = """
window.__longestFrameGap = 0;
let last = performance.now();
const tick = (now) => {
  window.__longestFrameGap = Math.max(window.__longestFrameGap, now - last);
  last = now;
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""


def bench_preview(window, tmp):
    path = os.path.join(tmp, "big.png")
    sprites.write_sprite(path, native=256, scale=4, seed=7, noise=False)
    window.click("Open Image")
    window.answer_file_dialog(path, "Open Image")
    window.wait_text("Step 1: Downscale", timeout=60)
    window.click("Confirm & Continue →")
    window.wait_for(lambda d: window.css("input[aria-label='Merge threshold']"), message="merge slider")
    time.sleep(2)
    window.driver.set_script_timeout(30)
    times = []
    for run in range(PREVIEW_RUNS):
        value = "4" if run % 2 == 0 else "5"
        times.append(window.driver.execute_async_script(MEASURE_PREVIEW, value))
    print(
        "preview after slider change (1024x1024, x4): median %.0f ms, min %.0f ms, max %.0f ms over %d runs"
        % (statistics.median(times), min(times), max(times), len(times))
    )
    window.click("Close")


def bench_folder(window, tmp):
    folder = os.path.join(tmp, "five-hundred")
    os.makedirs(folder)
    for i in range(500):
        sprites.write_sprite(os.path.join(folder, "sprite%03d.png" % i), native=32, scale=4, seed=i, noise=False)
    window.driver.execute_script(WATCH_FRAMES)
    window.click("Open Folder")
    window.answer_file_dialog(folder, "Open Folder")
    start = time.perf_counter()
    window.wait_for(lambda d: "(500 images)" in window.text(), timeout=60, message="list")
    listed = time.perf_counter() - start
    window.wait_for(
        lambda d: len(window.css(".list-item img.thumb")) == 500 and "..." not in window.css(".list-heading")[0].text,
        timeout=120,
        message="thumbnails",
    )
    loaded = time.perf_counter() - start
    gap = window.driver.execute_script("return window.__longestFrameGap")
    print("folder of 500 images: list on screen %.0f ms after the dialog closed (includes polling), "
          "thumbnails loaded after %.0f ms, longest frame gap %.0f ms" % (listed * 1000, loaded * 1000, gap))


def main():
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="kelvo-page-bench-")
    window = KelvoWindow(binary, os.path.join(tmp, "data")).start()
    try:
        bench_preview(window, tmp)
        bench_folder(window, tmp)
    finally:
        window.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
