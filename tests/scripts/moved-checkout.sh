#!/usr/bin/env bash
# A checkout copied with its build folder (cp -a) sets itself up in its new place: the setup
# configures the copied build folder again for the copy, says so in one line, builds the copy's
# sources there, and leaves the original alone. The checkout is a small one: the project's
# scripts beside a CMake project whose one target copies a file of its source folder.
# Usage: moved-checkout.sh SOURCE_FOLDER
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The folders of this test, not of the build that runs it.
unset ZELMOR_BUILD_DIR ZELMOR_BUILD_TYPE

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
home_of() { sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/build/CMakeCache.txt"; }

mkdir -p "$work/a"
cp -a "$1/scripts" "$work/a/"
cat >"$work/a/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(Small LANGUAGES NONE)
add_custom_command(OUTPUT marker COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/marker marker
    DEPENDS ${CMAKE_SOURCE_DIR}/marker VERBATIM)
add_custom_target(copy ALL DEPENDS marker)
CMAKE
echo a >"$work/a/marker"
"$work/a/scripts/setup.sh" >/dev/null || fail "the first setup failed"

cp -a "$work/a" "$work/b"
echo b >"$work/b/marker"
out=$("$work/b/scripts/setup.sh" 2>&1) || fail "the copy's setup failed: $out"
said=$(grep -c "configuring it again for $work/b" <<<"$out" || true)
[ "$said" = 1 ] || fail "the copy's setup did not say once that it configures again: $out"
[ "$(home_of "$work/b")" = "$work/b" ] || fail "the copy's build folder names $(home_of "$work/b")"
[ "$(cat "$work/b/build/marker")" = b ] || fail "the copy's build did not build the copy's sources"
[ "$(home_of "$work/a")" = "$work/a" ] && [ "$(cat "$work/a/build/marker")" = a ] || fail "the original was touched"

# Configured for its own folder now, the copy is left as it is.
out=$("$work/b/scripts/setup.sh" 2>&1) || fail "the copy's second setup failed: $out"
! grep -q "configuring it again" <<<"$out" || fail "the copy's second setup configured again: $out"
echo "ok"
