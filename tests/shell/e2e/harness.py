"""The shell's end-to-end tests' name for the shared window harness
(tests/support/window): new tests may import it from here or from `window`
directly."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))

from window.cli import kelvo_cli  # noqa: E402,F401
from window.driver import free_port, wait_for  # noqa: E402,F401
from window.png import png_bytes  # noqa: E402,F401
from window.session import (  # noqa: E402,F401
    APP_ID,
    BINARY,
    KelvoSession,
    KelvoTestCase,
    base_env,
    dumps,
    install_fake_url_handler,
    opened_urls,
    start_session_bus,
)
from window.x11 import kelvo_windows, pid_alive, window_geometry, window_pid, xdotool  # noqa: E402,F401
