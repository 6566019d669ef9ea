"""The shared drag source (tests/support/window/drag_source.py) at the right
edge of the screen, offering the paths given on its command line until it
is ended; the drop test drags from it with xdotool.

    drag_source.py PATH...
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))

from window import drag_source  # noqa: E402

if __name__ == "__main__":
    drag_source.main(["1210", "10", *sys.argv[1:]])
