"""The window, the embedded page and the command bridge, end to end."""

import os
import subprocess
import unittest

from harness import KelvoTestCase, kelvo_windows, opened_urls, png_bytes, wait_for, window_geometry


class WindowAndPage(KelvoTestCase):
    def test_window_size_limits_and_page_from_scheme(self):
        s = self.open_window()
        windows = wait_for(kelvo_windows, what="the Kelvo window")
        self.assertEqual(len(windows), 1)
        geometry = window_geometry(windows[0])
        self.assertEqual((geometry["Width"], geometry["Height"]), (1200, 800))
        hints = subprocess.run(["xprop", "-id", windows[0], "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
        self.assertIn("minimum size: 1000 by 700", hints)

        self.assertEqual(s.driver.current_url, "kelvo://localhost/index.html")
        self.assertEqual(s.driver.title, "Kelvo")
        body = s.driver.find_element("css selector", "body").text
        self.assertIn("No Workspace Open", body)
        self.assertIn("Drop an image or folder anywhere here, or choose one below", body)

        # Unknown paths: path + ".html" when that exists, else index.html; files keep fixed types.
        fetched = s.driver.execute_async_script(
            """
            const done = arguments[0];
            const get = (p) => fetch(p).then(async (r) => [p, r.status, r.headers.get('content-type'), await r.text()]);
            Promise.all(['/no/such/page', '/index', '/app.js', '/app.css', '/icon.svg', '/../index.html'].map(get))
              .then(done, (e) => done(String(e)));
            """
        )
        by_path = {p: (status, mime, text) for p, status, mime, text in fetched}
        for path in ("/no/such/page", "/index", "/../index.html"):
            status, mime, text = by_path[path]
            self.assertEqual(status, 200, path)
            self.assertTrue(mime.startswith("text/html"), (path, mime))
            self.assertIn('<div id="app">', text, path)
        self.assertTrue(by_path["/app.js"][1].startswith("text/javascript"))
        self.assertTrue(by_path["/app.css"][1].startswith("text/css"))
        self.assertEqual(by_path["/icon.svg"][1], "image/svg+xml")

        # Navigation stays in the page: an http address goes to the system's handler.
        s.driver.execute_script("location.href = 'http://example.org/nowhere';")
        wait_for(lambda: opened_urls(self.opened_log), what="the URL handler")
        self.assertEqual(opened_urls(self.opened_log), ["http://example.org/nowhere"])
        self.assertEqual(s.driver.execute_script("return location.href"), "kelvo://localhost/index.html")


class Bridge(KelvoTestCase):
    def test_database_round_trip_and_exact_rejections(self):
        s = self.open_window()
        self.assertEqual(s.invoke("get_app_setting", {"key": "outline_color"}), ["ok", None])
        self.assertEqual(s.invoke("set_app_setting", {"key": "outline_color", "value": "#A1b2C3"}), ["ok", None])
        self.assertEqual(s.invoke("get_app_setting", {"key": "outline_color"}), ["ok", "#A1b2C3"])
        cases = [
            ("command", "x", {}, "Command x not found"),
            ("command", "Get_App_Setting", {"key": "k"}, "Command Get_App_Setting not found"),
            (
                "command",
                "get_app_setting",
                {},
                "invalid args `key` for command `get_app_setting`: command get_app_setting missing required key key",
            ),
            ("service", "fs.remove", {"path": "/"}, "Service fs.remove not found"),
            ("service", "opener.open_url", {"url": "file:///etc/passwd"}, "Not allowed to open file:///etc/passwd"),
        ]
        for kind, name, args, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(s.call(kind, name, args), ["error", expected])
        # Service names are not commands, nor the other way round.
        self.assertEqual(s.invoke("fs.stat", {"path": "/"}), ["error", "Command fs.stat not found"])

    def test_body_error_reaches_page_as_bare_string(self):
        s = self.open_window()
        missing = os.path.join(self.home, "missing.png")
        status, error = s.invoke("detect_scale_command", {"inputPath": missing})
        self.assertEqual(status, "error")
        self.assertTrue(error.startswith(f"Processing error: Failed to load {missing}: "), error)

    def test_bulk_run_events_arrive_in_order_before_the_reply(self):
        s = self.open_window()
        folder = os.path.join(self.home, "art")
        os.makedirs(folder)
        paths = []
        for name in ("a.png", "b.png"):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(png_bytes(8, 8, (200, 40, 40, 255)))
            paths.append(path)
        paths.append(os.path.join(folder, "not-there.png"))
        log = s.driver.execute_async_script(
            """
            const [paths, done] = arguments;
            const bridge = window.__KELVO_INTERNAL__;
            const log = [];
            const offs = ['batch-progress', 'batch-complete'].map((name) =>
              bridge.listen(name, ({ event, payload }) => log.push([event, payload])));
            bridge.invoke('batch_process_command', {
              paths, workspacePath: null, downscaleEnabled: false,
              backgroundSettings: null, alphaSettings: null, mergeSettings: null, outlineSettings: null,
            }).then((v) => { log.push(['reply', v]); offs.forEach((off) => off()); done(log); },
                    (e) => done(['failed', e]));
            """,
            paths,
        )
        steps = [
            (e, p.get("index"), p.get("status")) if e == "batch-progress" else (e, p) for e, p in log
        ]
        self.assertEqual(
            steps,
            [
                ("batch-progress", 0, "processing"),
                ("batch-progress", 0, "done"),
                ("batch-progress", 1, "processing"),
                ("batch-progress", 1, "done"),
                ("batch-progress", 2, "processing"),
                ("batch-progress", 2, "error"),
                ("batch-complete", {"processed": 2, "failed": 1, "cancelled": False}),
                ("reply", None),
            ],
        )
        self.assertEqual(log[0][1]["current_file"], paths[0])
        self.assertTrue(log[5][1]["error"].startswith("Processing error: Failed to load"))

    def test_png_bytes_arrive_as_an_array(self):
        s = self.open_window()
        path = os.path.join(self.home, "tiny.png")
        with open(path, "wb") as f:
            f.write(png_bytes(3, 2, (1, 2, 3, 255)))
        result = s.driver.execute_async_script(
            """
            const [path, done] = arguments;
            window.__KELVO_INTERNAL__.invoke('generate_preview_command', { inputPath: path })
              .then((v) => done([Array.isArray(v), v.slice(0, 8), v.every((n) => Number.isInteger(n) && n >= 0 && n < 256)]),
                    (e) => done(['error', e]));
            """,
            path,
        )
        self.assertEqual(result, [True, [137, 80, 78, 71, 13, 10, 26, 10], True])


if __name__ == "__main__":
    unittest.main()
