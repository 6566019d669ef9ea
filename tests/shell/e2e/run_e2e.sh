#!/usr/bin/env bash
# Runs one module of window tests against a built kelvo:
#   run_e2e.sh KELVO_BINARY MODULE
# Each run gets a virtual display of its own (Xvfb), also on a desktop: the
# tests move the pointer, press keys and count windows, so they must neither
# disturb a user's session nor see another test's windows.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="$(realpath "$1")"
module="$2"
if [ -z "${KELVO_E2E_DISPLAY_READY:-}" ]; then
  export KELVO_E2E_DISPLAY_READY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
export KELVO_BINARY="$binary" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 PYTHONDONTWRITEBYTECODE=1
cd "$here"
# Debian's python: it has selenium and the GTK bindings.
exec /usr/bin/python3 -W ignore::DeprecationWarning -m unittest -v "$module"
