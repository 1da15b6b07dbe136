#!/usr/bin/env bash
# Sets everything up on Debian 12: the system packages of scripts/debian-packages.txt, the two
# source dependencies (scripts/deps.sh) and the build in ./build (or $ZELMOR_BUILD_DIR) of the
# targets named as arguments, or of everything. Installs only what is missing and rebuilds only
# what changed. The package and dependency checks run again only when the package list or
# scripts/deps.lock changed since they last passed for this build folder.
# Usage: scripts/setup.sh [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_BUILD_DIR:-$here/build}
type=${ZELMOR_BUILD_TYPE:-Release}
# address, thread or none; unset, a Debug build has the address sanitizer and others none.
sanitize=${ZELMOR_SANITIZE:-}
deps=${ZELMOR_DEPS:-$here/.cache/deps}
. "$here/scripts/build-tree.sh"

sudo_if_needed() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

stamp=$build/.setup-checked
fresh=0
checked="$(cd "$here/scripts" && sha256sum debian-packages.txt deps.lock)
deps $deps"
if [ ! -f "$stamp" ] || [ "$(<"$stamp")" != "$checked" ] ||
    ! compgen -G "$deps/whisper-*/.built" >/dev/null || ! compgen -G "$deps/llama-*/.built" >/dev/null; then
    wanted=$(grep -v '^#' "$here/scripts/debian-packages.txt" | grep -v '^[[:space:]]*$')
    missing=()
    for pkg in $wanted; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    # npm fetches the source dependencies; a machine with its own Node.js keeps its npm.
    command -v npm >/dev/null 2>&1 || missing+=(npm)
    if [ ${#missing[@]} -gt 0 ]; then
        echo "setup: installing ${missing[*]}"
        sudo_if_needed apt-get update -q
        sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
    "$here/scripts/deps.sh"
    mkdir -p "$build"
    printf '%s\n' "$checked" >"$stamp.new"
    mv "$stamp.new" "$stamp"
    fresh=1
fi

configure_build_tree "$here" "$build" "$type" "$fresh" "$deps" "$sanitize"
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
