#!/usr/bin/env bash
# Sets everything up and starts Zelmor from the build tree.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build=${ZELMOR_BUILD_DIR:-$here/build}
if [ -x "$build/bin/zelmor" ]; then
    exec "$build/bin/zelmor" "$@"
fi
cat <<MSG
Zelmor is built in $build:
  $build/libexec/zelmor/zelmor-whisper   the transcription helper (run it without arguments for its usage status)
  $build/libexec/zelmor/llama-server     the language-model server
Install elsewhere with: cmake --install $build --prefix DIR
MSG
