"""Figures for the page in the real window (run under X, e.g. xvfb-run -a):

    python3 bench/window/page_bench.py build/kelvo [preview step1 folder] [--repeats N]

(the parts named, all by default; one part alone, run with two binaries in
turn, compares them on a busy machine better than two whole runs do)

1. Post-process preview: from the slider's input event to the load of the new
   preview image, 1024 x 1024 source (a 256 x 256 sprite enlarged 4x).
   Goal: 100 ms or less beyond the debounce.
2. A folder of 500 images, opened N times (default 3) through the folder
   dialog: the list on screen after the dialog's reply reached the page (goal:
   300 ms or less), the thumbnails of the rows in view, then a sweep through
   the whole list a viewport per frame and a jump to the middle, and the
   longest main-thread task meanwhile (goal: none over 50 ms). WebKitGTK has
   no 'longtask' performance entries, so a timer chain in the page stands in:
   a gap in it is a task (or several back to back) that held the thread. On
   a loaded machine much of a gap is waiting for a core, so the page's main
   thread's own time on the CPU within each gap (from /proc's schedstat,
   sampled every 2 ms) is given too: that is the figure the goal is read on.
   The frame loop's gaps are printed beside it, and all are read against the
   same monitors on the idle page.
3. Step 1 ready: from clicking a 1024 x 1024 image (32 px cells) in the
   folder list to its badge and first target preview on screen. Goal: 400 ms
   median or less.
4. A typed cell size to its new step 1 preview on screen, the debounce
   included. Goal: 250 ms or less.

Every part prints the load average as it starts: on a shared machine read
the figures beside it. With KELVO_BENCH_DUMP=FILE each opening of the folder
appends its raw stamps (bridge calls and replies, gaps) to FILE as one JSON
line, to see which replies a long task came with.
"""
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "page"))
from harness import KelvoWindow  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
import sprites  # noqa: E402

PREVIEW_RUNS = 10
# The editor's wait before it asks for a step 2 preview
# (PROCESS_PREVIEW_DELAY_MS in ui/src/components/editor/useEditorSession.js).
PREVIEW_DEBOUNCE_MS = 150

# Changes the outline thickness slider and resolves with the milliseconds
# from its input event until the Preview box's new picture has loaded, and
# until the frame after that.
MEASURE_PREVIEW = """
const [value, done] = arguments;
const figure = [...document.querySelectorAll('figure.box')]
  .find((f) => f.querySelector('figcaption').textContent === 'Preview');
const slider = document.querySelector("input[aria-label='Outline thickness']");
const image = () => figure.querySelector('img.preview-image');
const before = image() && image().src;
let start = 0;
let finished = false;
const finish = () => {
  if (finished) return;
  finished = true;
  observer.disconnect();
  const loaded = performance.now();
  requestAnimationFrame(() => done([loaded - start, performance.now() - start]));
};
const check = () => {
  const img = image();
  if (!img || img.src === before || img.classList.contains('is-stale')) return;
  if (img.complete && img.naturalWidth > 0) finish();
  else img.addEventListener('load', finish, { once: true });
};
const observer = new MutationObserver(check);
observer.observe(figure, { subtree: true, childList: true, attributes: true, attributeFilter: ['src', 'class'] });
start = performance.now();
slider.value = value;
slider.dispatchEvent(new Event('input', {bubbles: true}));
"""


def bench_preview(window, tmp):
    print_load("preview")
    path = os.path.join(tmp, "big.png")
    sprites.write_sprite(path, native=256, scale=4, seed=7, noise=False)
    window.click("Open Image")
    window.answer_file_dialog(path, "Open Image")
    window.wait_text("Step 1: Downscale", timeout=60)
    window.click("Confirm & Continue →")
    window.wait_for(lambda d: window.css("input[aria-label='Outline thickness']"), message="thickness slider")
    time.sleep(2)
    window.driver.set_script_timeout(30)
    loaded = []
    framed = []
    for run in range(PREVIEW_RUNS):
        value = "2" if run % 2 == 0 else "1"
        to_load, to_frame = window.driver.execute_async_script(MEASURE_PREVIEW, value)
        loaded.append(to_load)
        framed.append(to_frame)
        time.sleep(0.3)
    median = statistics.median(loaded)
    print(
        "preview: slider input to the new preview's load (1024x1024, x4): median %.0f ms (min %.0f, max %.0f, "
        "%d runs), that is %.0f ms beyond the %d ms debounce   goal <= 100 ms beyond it"
        % (median, min(loaded), max(loaded), len(loaded), median - PREVIEW_DEBOUNCE_MS, PREVIEW_DEBOUNCE_MS)
    )
    print("  to the frame after the load: median %.0f ms" % statistics.median(framed))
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


# Installed once: a tap on the bridge's channel that stamps every call and
# reply on the page's clock (the preload script calls channel.postMessage at
# each call, so the tap sees them all), a timer chain and a frame loop that
# record every gap over 16 ms, and a watcher that stamps the frame in which
# the folder's list first shows and the one in which every row in view shows
# its picture.
MONITOR = """
const [count] = arguments;
const channel = window.webkit.messageHandlers.kelvo;
const post = channel.postMessage;
window.__bench = { calls: [], timerGaps: [], frameGaps: [], frames: 0, listShownAt: null, thumbsShownAt: null,
  mutations: [] };
const bench = window.__bench;
// When the page's scripts changed the document (a batch of changes is seen at
// the end of the script that made it): inside a long gap, what follows the
// last batch is the engine's style, layout and paint.
new MutationObserver(() => {
  if (bench.mutations.length < 5000) bench.mutations.push(performance.now());
}).observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
channel.postMessage = function (message) {
  const entry = { name: message.cmd || message.service, sent: performance.now(), replied: null, length: 0 };
  bench.calls.push(entry);
  const stamp = (text) => {
    entry.replied = performance.now();
    entry.length = typeof text === 'string' ? text.length : 0;
    return text;
  };
  return post.call(this, message).then(stamp, (error) => { stamp(''); throw error; });
};
let lastTick = performance.now();
const tick = () => {
  const now = performance.now();
  if (now - lastTick > 16) bench.timerGaps.push([now, now - lastTick]);
  lastTick = now;
  setTimeout(tick, 0);
};
setTimeout(tick, 0);
let lastFrame = performance.now();
const frame = (now) => {
  bench.frames += 1;
  if (now - lastFrame > 16) bench.frameGaps.push([now, now - lastFrame]);
  lastFrame = now;
  const listed = document.querySelector('.path-count');
  if (bench.listShownAt === null && listed && listed.textContent.includes('(' + count + ' images)') &&
      document.querySelector('.list-item')) {
    bench.listShownAt = now;
  }
  if (bench.listShownAt !== null && bench.thumbsShownAt === null && window.__rowsInViewShown()) {
    bench.thumbsShownAt = now;
  }
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
// True when every row inside the list's viewport shows its picture (or the
// placeholder of an unreadable file) and the list no longer waits for any.
window.__rowsInViewShown = () => {
  const list = document.querySelector('nav.image-list');
  if (!list || list.querySelector('.list-loading')) return false;
  const box = list.getBoundingClientRect();
  const rows = [...list.querySelectorAll('.list-item')].filter((row) => {
    const r = row.getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom;
  });
  return rows.length > 0 && rows.every((row) => {
    const img = row.querySelector('img.thumb');
    return row.querySelector('.thumb-unreadable') || (img && img.complete && img.naturalWidth > 0);
  });
};
"""

# Scrolls the list (to the middle, or a viewport per frame down to the end)
# and resolves with the milliseconds until every row in view shows its picture.
SCROLL = """
const [how, done] = arguments;
const list = document.querySelector('nav.image-list');
const start = performance.now();
const settle = () => (window.__rowsInViewShown() ? done(performance.now() - start) : requestAnimationFrame(settle));
if (how === 'middle') {
  list.scrollTop = list.scrollHeight / 2;
  requestAnimationFrame(settle);
} else {
  list.scrollTop = 0;
  const step = () => {
    const before = list.scrollTop;
    list.scrollTop = before + list.clientHeight;
    if (list.scrollTop === before) requestAnimationFrame(settle);
    else requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}
"""


class ThreadClock:
    """The main threads' time on the CPU, sampled every 2 ms from
    /proc/PID/task/PID/schedstat, for the page's processes (WebKit's web
    processes under the window). On a loaded machine a gap in the page's
    timer chain is partly time spent waiting for a core; the thread's own time
    on the CPU within the gap is the length of the task that held it."""

    def __init__(self, pids):
        self.pids = pids
        self.samples = {pid: [] for pid in pids}
        self.running = False
        self.thread = None

    def _run_ms(self, pid):
        try:
            with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
                return int(f.read().split()[0]) / 1e6
        except (OSError, ValueError, IndexError):
            return None

    def _sample(self):
        while self.running:
            now = time.time() * 1000
            for pid in self.pids:
                run = self._run_ms(pid)
                if run is not None:
                    self.samples[pid].append((now, run))
            time.sleep(0.002)

    def start(self):
        self.running = True
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.running = False
        if self.thread:
            self.thread.join()

    def on_cpu(self, pid, start, end):
        """Milliseconds the thread ran between two wall-clock times (epoch ms),
        from the last sample before `start` to the first after `end`."""
        samples = self.samples.get(pid, [])
        before = [run for at, run in samples if at <= start]
        after = [run for at, run in samples if at >= end]
        if not before or not after:
            return None
        return after[0] - before[-1]

    def busiest(self):
        """The process whose main thread ran the most while sampled."""
        spans = {pid: s[-1][1] - s[0][1] for pid, s in self.samples.items() if len(s) > 1}
        return max(spans, key=spans.get) if spans else None


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def web_processes(window):
    pids = []
    for pid in descendants(window._session.process.pid):
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().startswith("WebKitWebProces"):
                    pids.append(pid)
        except OSError:
            continue
    return pids


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def print_load(part):
    print("[%s] load average %s on %d cores" % (part, load_average(), os.cpu_count()))


# The gaps that ended after `since`: the task that handled the reply stamped
# at `since` counts too.
def gaps_after(gaps, since):
    return [length for at, length in gaps if at > since]


def open_folder_once(window, folder, count):
    window.driver.execute_script(
        "Object.assign(window.__bench, { calls: [], timerGaps: [], frameGaps: [], frames: 0,"
        " listShownAt: null, thumbsShownAt: null, mutations: [] });"
    )
    clock = ThreadClock(web_processes(window)).start()
    window.click("Open Folder")
    window.answer_file_dialog(folder, "Open Folder")
    state = "return window.__bench"
    window.wait_for(lambda d: d.execute_script(state)["thumbsShownAt"] is not None, timeout=120,
                    message="the list and the pictures of its rows in view")
    sweep = window.driver.execute_async_script(SCROLL, "sweep")
    middle = window.driver.execute_async_script(SCROLL, "middle")
    bench = window.driver.execute_script(state)
    origin = window.driver.execute_script("return performance.timeOrigin")
    clock.stop()
    if os.environ.get("KELVO_BENCH_DUMP"):
        with open(os.environ["KELVO_BENCH_DUMP"], "a") as f:
            f.write(json.dumps(bench) + "\n")
    dialog = [c for c in bench["calls"] if c["name"] == "dialog.open" and c["replied"] is not None][-1]
    since = dialog["replied"]
    thumbs = [c for c in bench["calls"] if c["name"] == "thumbnails_command" and c["replied"] is not None]
    page = clock.busiest()
    on_cpu = [
        clock.on_cpu(page, origin + at - length, origin + at)
        for at, length in bench["timerGaps"]
        if at > since and length > 50
    ]
    on_cpu = [ms for ms in on_cpu if ms is not None]
    return {
        "cpu": max(on_cpu or [0]),
        "cpu_over": len([ms for ms in on_cpu if ms > 50]),
        "list": bench["listShownAt"] - since,
        "thumbs": bench["thumbsShownAt"] - since,
        "sweep": sweep,
        "middle": middle,
        "task": max(gaps_after(bench["timerGaps"], since) or [0]),
        "tasks_over": len([g for g in gaps_after(bench["timerGaps"], since) if g > 50]),
        "frame": max(gaps_after(bench["frameGaps"], since) or [0]),
        "frames": bench["frames"],
        "calls": len(thumbs),
        "reply_chars": statistics.median([c["length"] for c in thumbs]) if thumbs else 0,
        "reply_ms": statistics.median([c["replied"] - c["sent"] for c in thumbs]) if thumbs else 0,
    }


def bench_folder(window, tmp, repeats):
    count = 500
    folder = os.path.join(tmp, "five-hundred")
    os.makedirs(folder)
    for i in range(count):
        sprites.write_sprite(os.path.join(folder, "sprite%03d.png" % i), native=32, scale=4, seed=i, noise=False)
    window.driver.execute_script(MONITOR, count)
    # The same monitors with nothing to do: on a busy machine their gaps are
    # the floor that the folder's gaps must be read against.
    time.sleep(3)
    idle = window.driver.execute_script("return window.__bench")
    idle_task = max([g for _, g in idle["timerGaps"]] or [0])
    idle_frame = max([g for _, g in idle["frameGaps"]] or [0])
    runs = []
    for run in range(repeats):
        print_load("folder, opening %d" % (run + 1))
        if run:
            window.click("Close")
        runs.append(open_folder_once(window, folder, count))
        r = runs[-1]
        print("  list on screen %.0f ms after the dialog's reply, rows in view with pictures %.0f ms; sweep to the "
              "end %.0f ms, jump to the middle %.0f ms; longest task %.0f ms (%d over 50 ms), longest frame gap "
              "%.0f ms; on the CPU in the gaps over 50 ms at most %.0f ms (%d over 50 ms); %d thumbnail calls, median "
              "reply %.0f chars in %.0f ms"
              % (r["list"], r["thumbs"], r["sweep"], r["middle"], r["task"], r["tasks_over"], r["frame"],
                 r["cpu"], r["cpu_over"], r["calls"], r["reply_chars"], r["reply_ms"]))

    def median(key):
        return statistics.median([r[key] for r in runs])

    print("folder of %d images (medians of %d openings): list on screen %.0f ms after the dialog's reply   "
          "goal <= 300 ms" % (count, len(runs), median("list")))
    print("  rows in view with pictures %.0f ms; sweep through the list to the end, then every row in view with "
          "its picture: %.0f ms; jump to the middle: %.0f ms" % (median("thumbs"), median("sweep"), median("middle")))
    print("  longest main-thread task (timer-chain gap): median %.0f ms, worst %.0f ms, %d over 50 ms in all   "
          "goal: none over 50 ms" % (median("task"), max(r["task"] for r in runs), sum(r["tasks_over"] for r in runs)))
    print("  the page's thread on the CPU within those gaps: at most %.0f ms (median over openings %.0f ms), "
          "%d gaps with over 50 ms on the CPU in all   goal: none over 50 ms"
          % (max(r["cpu"] for r in runs), median("cpu"), sum(r["cpu_over"] for r in runs)))
    print("  longest frame gap: median %.0f ms; idle page before opening: longest task %.0f ms, longest frame gap "
          "%.0f ms" % (median("frame"), idle_task, idle_frame))


def main():
    arguments = sys.argv[1:]
    repeats = 3
    if "--repeats" in arguments:
        at = arguments.index("--repeats")
        repeats = int(arguments[at + 1])
        del arguments[at : at + 2]
    binary = arguments[0]
    parts = arguments[1:] or ["preview", "step1", "folder"]
    tmp = tempfile.mkdtemp(prefix="kelvo-page-bench-")
    window = KelvoWindow(binary, os.path.join(tmp, "data")).start()
    try:
        if "preview" in parts:
            bench_preview(window, tmp)
        if "step1" in parts:
            print_load("step 1")
            bench_step1(window, tmp)
        if "folder" in parts:
            bench_folder(window, tmp, repeats)
    finally:
        window.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
