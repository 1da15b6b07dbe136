#!/usr/bin/env bash
# Pictures of the windows in each of their states, taken by the window tests on the private test
# desktop: every grab a test makes lands in OUT (default build/screenshots) as TEST-N.png.
#
#   scripts/screenshots.sh [OUT]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$here/build/screenshots}")
mkdir -p "$out"
nice ninja -C "$here/build" -j3 history_window_tests settings_window_tests
export ZELMOR_TEST_GRABS=$out
# The history window's pages, and the settings, storage and trash pages in it.
"$here/scripts/test-env.sh" ctest --test-dir "$here/build" -R '^(WindowTest|PagesWindowTest)\.' --output-on-failure
ls "$out"
