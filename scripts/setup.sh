#!/usr/bin/env bash
# Sets everything up on Debian 12: the system packages of scripts/debian-packages.txt, the two
# source dependencies (scripts/deps.sh) and the build in ./build (or $ZELMOR_BUILD_DIR).
# Installs only what is missing and rebuilds only what changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_BUILD_DIR:-$here/build}
type=${ZELMOR_BUILD_TYPE:-Release}

sudo_if_needed() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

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

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
cmake --build "$build" -j "$(nproc)"
