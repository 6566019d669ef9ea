#!/usr/bin/env bash
# Runs one module of window tests against a built kelvo:
#   run_e2e.sh KELVO_BINARY MODULE
# Without a display the tests get a virtual one of their own (Xvfb).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="$1"
module="$2"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
export KELVO_BINARY="$binary" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 PYTHONDONTWRITEBYTECODE=1
cd "$here"
# Debian's python: it has selenium and the GTK bindings.
exec /usr/bin/python3 -W ignore::DeprecationWarning -m unittest -v "$module"
