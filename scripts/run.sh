#!/usr/bin/env bash
# Sets everything up and says how to run the programs of the build tree. The tray application is
# not part of this build yet, so there is no window to start.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build=${ZELMOR_BUILD_DIR:-$here/build}
cat <<MSG

Zelmor is built in $build (the layout of an install tree):
  $build/bin/zelmor                        the program; for now only its debug command line:
      ZELMOR_DEBUG=1 $build/bin/zelmor --transcribe CALL_FOLDER WHISPER_MODEL [ru|en|auto]
      ZELMOR_DEBUG=1 $build/bin/zelmor --summarize CALL_FOLDER LANGUAGE_MODEL.gguf
  $build/libexec/zelmor/zelmor-whisper     the transcription helper
  $build/libexec/zelmor/llama-server       the language-model server
Install elsewhere with: cmake --install $build --prefix DIR
MSG
