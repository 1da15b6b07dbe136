#!/usr/bin/env bash
# Sets everything up and runs every test inside the private test desktop (scripts/test-env.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build=${ZELMOR_BUILD_DIR:-$here/build}
exec "$here/scripts/test-env.sh" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
