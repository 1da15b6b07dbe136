#!/usr/bin/env bash
# Sets everything up, builds, and starts the tray program from the build tree (which has the
# layout of an install tree). Arguments are passed on to the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build=${ZELMOR_BUILD_DIR:-$here/build}
exec "$build/bin/zelmor" "$@"
