#!/usr/bin/env bash
# Sets everything up, builds what the program needs (the program with its QML modules, which are
# built into it, and its helpers) and starts the tray program from the build tree (which has the
# layout of an install tree). Arguments are passed on to the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" zelmor zelmor-whisper zelmor_llama_server
build=${ZELMOR_BUILD_DIR:-$here/build}
exec "$build/bin/zelmor" "$@"
