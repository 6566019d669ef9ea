"""Figures for Kelvo's window (not tests: nothing here fails on a number).

  bridge round trip     a small command (get_app_setting), page -> back end -> page
  1 MB PNG reply        generate_preview_command on a noisy image whose PNG is
                        about 1 MB, until the page holds the Array of numbers
  start to first paint  process start until the page's header shows on screen,
                        each start paired with one of a bare WebKit window
                        (kelvo-bench-bare-window: the same view settings, an
                        inline page of one strip) as the floor on this machine

  page's first paint     first-contentful-paint of the page's own timing (from
                        its navigation's start, in the web process): the
                        page's share of the start alone, without the process
                        starts that dominate the figure above on a busy machine

Run: bench/window/run_window_bench.sh build/kelvo  (starts its own Xvfb).
Goals: round trip <= 3 ms median, 1 MB reply <= 250 ms, first paint <= 0.7 s.
"""

import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))

from window import session as harness  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

HEADER_RGB = (0x23, 0x23, 0x42)  # the header's background in the base style sheet


def bridge_round_trips(session, batches=30, per_batch=20):
    """Per-call times, each the mean of a batch of calls made one after another
    (the page's clock ticks in whole milliseconds)."""
    return session.driver.execute_async_script(
        """
        const [batches, perBatch, done] = arguments;
        const bridge = window.__KELVO_INTERNAL__;
        const times = [];
        (async () => {
          for (let i = 0; i < 20; i++) await bridge.invoke('get_app_setting', { key: 'outline_color' });
          for (let b = 0; b < batches; b++) {
            const t0 = performance.now();
            for (let i = 0; i < perBatch; i++) await bridge.invoke('get_app_setting', { key: 'outline_color' });
            times.push((performance.now() - t0) / perBatch);
          }
          done(times);
        })().catch((e) => done(String(e)));
        """,
        batches,
        per_batch,
    )


def noisy_png(path, side):
    rng = random.Random(7)
    pixels = bytes(rng.getrandbits(8) for _ in range(side * side * 4))
    with open(path, "wb") as f:
        f.write(png_from_rgba(side, side, pixels))


def png_from_rgba(width, height, rgba):
    import struct
    import zlib

    rows = b"".join(b"\x00" + rgba[y * width * 4 : (y + 1) * width * 4] for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b"")


def png_replies(session, path, count=7):
    return session.driver.execute_async_script(
        """
        const [path, count, done] = arguments;
        const bridge = window.__KELVO_INTERNAL__;
        const times = [];
        let length = 0;
        (async () => {
          await bridge.invoke('generate_preview_command', { inputPath: path });
          for (let i = 0; i < count; i++) {
            const t0 = performance.now();
            const bytes = await bridge.invoke('generate_preview_command', { inputPath: path });
            times.push(performance.now() - t0);
            if (!Array.isArray(bytes)) throw 'not an Array';
            length = bytes.length;
          }
          done([times, length]);
        })().catch((e) => done(String(e)));
        """,
        path,
        count,
    )


def command_alone(cli, path, count=7):
    """The same command through kelvo-cli's bridge (same dispatcher, no page):
    what the window adds on top of it is the transport."""
    import json as _json

    data = tempfile.mkdtemp(prefix="kelvo-bench-cli-")
    process = subprocess.Popen(
        [cli, "bridge", "--data-dir", data], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
    )
    times = []
    try:
        for i in range(count + 1):
            t0 = time.monotonic()
            request = {"id": i, "cmd": "generate_preview_command", "args": {"inputPath": path}}
            process.stdin.write(_json.dumps(request) + "\n")
            process.stdin.flush()
            process.stdout.readline()
            if i:
                times.append((time.monotonic() - t0) * 1000)
    finally:
        process.stdin.close()
        process.wait(timeout=30)
        shutil.rmtree(data, ignore_errors=True)
    return times


# Starts of each program; their order alternates so both meet the same load.
PAINT_RUNS = 9


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def header_painted():
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 600, 20, 1, 1)
    if pixbuf is None:
        return False
    return tuple(pixbuf.get_pixels()[:3]) == HEADER_RGB


def start_to_first_paint(binary, home, runs=5):
    env = harness.base_env(home)
    times = []
    for _ in range(runs):
        t0 = time.monotonic()
        process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Popen returns once the program runs; the clock started before the fork.
        try:
            while not header_painted():
                if time.monotonic() - t0 > 20:
                    raise RuntimeError("the window never painted")
                time.sleep(0.005)
            times.append(time.monotonic() - t0)
        finally:
            process.terminate()
            process.wait(timeout=10)
        # Let the old window and WebKit's helper processes go.
        deadline = time.monotonic() + 5
        while header_painted() and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
    return times


def first_paints(binary, home):
    """Paired starts of Kelvo and the bare window, in turn, so that both meet
    the same load; prints the figures."""
    load_before = load_average()
    bare = os.path.join(os.path.dirname(binary), "bench", "window", "kelvo-bench-bare-window")
    paints, floors = [], []
    for _ in range(PAINT_RUNS):
        paints += start_to_first_paint(binary, home, runs=1)
        if os.path.exists(bare):
            floors += start_to_first_paint(bare, home, runs=1)
    print(f"process start to first paint ({len(paints)} starts, load average {load_before} before, "
          f"{load_average()} after): median {statistics.median(paints) * 1000:.0f} ms, "
          f"min {min(paints) * 1000:.0f} ms   goal <= 700 ms")
    if floors:
        extra = statistics.median([(p - f) * 1000 for p, f in zip(paints, floors)])
        print(f"  a bare WebKit window in the same turns: median {statistics.median(floors) * 1000:.0f} ms, "
              f"min {min(floors) * 1000:.0f} ms; Kelvo's own share (median of paired differences) {extra:.0f} ms")


PAGE_PAINT_RUNS = 5


def page_first_paints(binary, home):
    """The page's first-contentful-paint and load event over a few starts."""
    paints, loads = [], []
    for _ in range(PAGE_PAINT_RUNS):
        session = harness.KelvoSession(home, binary=binary)
        try:
            time.sleep(1)
            paint, load = session.driver.execute_script(
                "const p = performance.getEntriesByName('first-contentful-paint')[0];"
                "const n = performance.getEntriesByType('navigation')[0];"
                "return [p ? p.startTime : null, n ? n.loadEventEnd : null]"
            )
        finally:
            session.close()
        if paint is not None:
            paints.append(paint)
        if load is not None:
            loads.append(load)
    if paints:
        print(f"  the page's first contentful paint after its navigation started ({len(paints)} starts): "
              f"median {statistics.median(paints):.0f} ms, min {min(paints):.0f} ms; load event median "
              f"{statistics.median(loads):.0f} ms")


def main():
    """bridge_bench.py BINARY [paint]: every figure, or only the first paints."""
    binary = os.path.abspath(sys.argv[1])
    only_paint = sys.argv[2:] == ["paint"]
    home = tempfile.mkdtemp(prefix="kelvo-bench-")
    harness.install_fake_url_handler(home)
    try:
        if not only_paint:
            bridge_figures(binary, home)
            time.sleep(1)
        first_paints(binary, home)
        page_first_paints(binary, home)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def bridge_figures(binary, home):
    session = harness.KelvoSession(home, binary=binary)
    try:
        trips = bridge_round_trips(session)
        image = os.path.join(home, "noise.png")
        noisy_png(image, 512)
        replies, length = png_replies(session, image)
    finally:
        session.close()
    cli = os.path.join(os.path.dirname(binary), "kelvo-cli")
    alone = command_alone(cli, image) if os.path.exists(cli) else []
    print(f"bridge round trip (get_app_setting, {len(trips)} batches of 20 calls): median {statistics.median(trips):.2f} ms, "
          f"p90 {sorted(trips)[int(len(trips) * 0.9)]:.2f} ms   goal <= 3 ms median")
    print(f"PNG reply of {length / 1e6:.2f} MB as an Array ({len(replies)} calls, includes encoding): median "
          f"{statistics.median(replies):.0f} ms, min {min(replies):.0f} ms   goal <= 250 ms")
    if alone:
        print(f"  the same command through kelvo-cli bridge (no page): median {statistics.median(alone):.0f} ms;"
              f" window transport about {statistics.median(replies) - statistics.median(alone):.0f} ms")


if __name__ == "__main__":
    main()
