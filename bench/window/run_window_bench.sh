#!/usr/bin/env bash
# Window figures on a virtual display of their own: bench/window/run_window_bench.sh build/kelvo
#   bench/window/bridge_bench.py  the bridge: round trip, a 1 MB reply, start to first paint
#                                 (beside the bare WebKit window built next to kelvo:
#                                 bench/window/kelvo-bench-bare-window)
#   bench/window/page_bench.py    the page: preview after a slider change, a folder of 500
#                                 images (list on screen, long tasks), step 1
# Each starts its own Kelvo, so one cannot slow the other.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="$(realpath "$1")"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 PYTHONDONTWRITEBYTECODE=1
for bench in "$here/bridge_bench.py" "$here/page_bench.py"; do
  xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 -W ignore::DeprecationWarning "$bench" "$binary"
done
