#!/usr/bin/env bash
# Runs the page's window tests against a built kelvo:
#   run_window_tests.sh KELVO_BINARY [SCREENSHOT_DIR]
# Each run gets a virtual display of its own: the tests move the pointer,
# press keys and drag files, which must not touch a user's session.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="$(realpath "$1")"
shift
if [ -z "${KELVO_PAGE_DISPLAY_READY:-}" ]; then
  export KELVO_PAGE_DISPLAY_READY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$binary" "$@"
fi
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 PYTHONDONTWRITEBYTECODE=1
# Debian's python: it has selenium and the GTK bindings.
exec /usr/bin/python3 -W ignore::DeprecationWarning "$here/test_window.py" "$binary" "$@"
