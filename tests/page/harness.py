"""The page tests' name for the shared window harness (tests/support/window):
new page tests may import it from here or from `window` directly."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from window.cli import kelvo_cli  # noqa: E402,F401
from window.driver import free_port, wait_for  # noqa: E402,F401
from window.page import WAIT_S, KelvoWindow  # noqa: E402,F401
from window.png import png_bytes, read_png  # noqa: E402,F401
from window.x11 import drag_pointer, find_windows, kelvo_windows, xdotool  # noqa: E402,F401
