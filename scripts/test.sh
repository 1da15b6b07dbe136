#!/usr/bin/env bash
# Sets everything up and runs every test inside the private test desktop (scripts/test-env.sh) on
# a 1920x1080 screen, then the tests of windows (the label "window") again in a second test
# desktop on a 1366x768 screen, where the window manager moves and shrinks the windows. Arguments
# go to both runs of CTest (the second runs the window tests among those they select). Fails when
# either run fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build=${ZELMOR_BUILD_DIR:-$here/build}
status=0
ZELMOR_TEST_SCREEN=1920x1080 "$here/scripts/test-env.sh" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" ||
    status=$?
echo "test.sh: the window tests again on a 1366x768 screen"
ZELMOR_TEST_SCREEN=1366x768 "$here/scripts/test-env.sh" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" \
    -L '^window$' "$@" || status=$?
exit $status
