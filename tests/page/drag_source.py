"""The shared drag source (tests/support/window/drag_source.py), closing
itself after the drop as the page tests expect:

    drag_source.py X Y PATH...
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from window import drag_source  # noqa: E402

if __name__ == "__main__":
    drag_source.main(["--quit-after-drop", *sys.argv[1:]])
