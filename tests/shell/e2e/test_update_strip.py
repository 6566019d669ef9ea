"""The update strip tells the user why an update failed and can be used again.

Runs against the test build whose update server is KELVO_TEST_UPDATE_ENDPOINT
(plain http on loopback), served here."""

import http.server
import json
import threading
import unittest

from harness import KelvoTestCase, wait_for


class UpdateServer:
    """Serves the release description and the release as `self.routes` say:
    path -> (announced length, body)."""

    def __init__(self):
        routes = self.routes = {}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                announced, body = routes.get(self.path, (None, b"not found"))
                self.send_response(200 if self.path in routes else 404)
                self.send_header("Content-Length", str(announced if announced is not None else len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def offer(self, version, release_path, signature="c2lnbmF0dXJl"):
        description = {"version": version, "url": self.url(release_path), "signature": signature}
        self.routes["/kelvo/updates/latest.json"] = (None, json.dumps(description).encode())

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class UpdateStrip(KelvoTestCase):
    def strip(self, s):
        return s.driver.execute_script(
            "const strip = document.querySelector('.update-banner');"
            "if (!strip) return null;"
            "return { text: strip.textContent,"
            "  enabled: [...strip.querySelectorAll('button')].map((b) => [b.textContent, !b.disabled]) };"
        )

    def test_failed_install_says_why_and_the_buttons_work_again(self):
        server = UpdateServer()
        self.addCleanup(server.close)
        server.routes["/cut"] = (1000, b"0123456789")
        server.routes["/whole"] = (None, b"a release that is not what was signed")
        server.offer("9.9.9", "/cut")
        s = self.open_window(extra_env={"KELVO_TEST_UPDATE_ENDPOINT": server.url("/kelvo/updates/latest.json")})
        wait_for(lambda: self.strip(s), timeout=15, what="the update strip")
        self.assertIn("Update available: v9.9.9", self.strip(s)["text"])

        cases = [
            ("9.9.9", "/cut", "Update failed: The download was interrupted: 10 of 1000 bytes arrived"),
            ("9.9.9", "/whole", "Update failed: The update signature is not a minisign signature"),
            ("9.9.9", "/gone", "Update failed: The update server answered 404"),
            ("0.0.1", "/cut", "Update failed: The update server no longer offers a newer version"),
        ]
        for version, release, failure in cases:
            with self.subTest(release=release, version=version):
                server.offer(version, release)
                s.driver.find_element("xpath", "//div[@class='update-banner']//button[.='Update Now']").click()
                wait_for(lambda: failure in (self.strip(s) or {}).get("text", ""), what=failure)
                self.assertEqual(self.strip(s)["enabled"], [["Update Now", True], ["Later", True]])

        s.driver.find_element("xpath", "//div[@class='update-banner']//button[.='Later']").click()
        wait_for(lambda: self.strip(s) is None, what="the strip to go")


if __name__ == "__main__":
    unittest.main()
