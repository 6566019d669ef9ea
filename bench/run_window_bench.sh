#!/usr/bin/env bash
# Window figures on a virtual display of their own: bench/run_window_bench.sh build/kelvo
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="$(realpath "$1")"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 PYTHONDONTWRITEBYTECODE=1
exec xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 -W ignore::DeprecationWarning "$here/window_bench.py" "$binary"
