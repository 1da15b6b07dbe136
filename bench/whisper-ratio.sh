#!/usr/bin/env bash
# Wall time of zelmor-whisper against whisper.cpp's own command-line program, built from the same
# tree with the same flags, on the same model, the same 30 s WAV and the same 4 threads.
# Prints the ratio of the medians (target: at most 1.05).
# Usage: bench/whisper-ratio.sh [BUILD_DIR] [MODEL] [WAV] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
model=${2:-$build/fixtures/whisper-tiny.bin}
wav=${3:-$build/fixtures/speech-30s.wav}
runs=${4:-7}
deps=${ZELMOR_DEPS:-$here/.cache/deps}
cli=$(ls "$deps"/whisper-*/bin/whisper-cli | head -n1)
libs=$(dirname "$cli")/../lib
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

[ -f "$model" ] || /usr/bin/python3 "$here/tests/fixtures/generate.py" --out "$build/fixtures" --llama "$(ls -d "$deps"/llama-*/share | head -n1)"

ours() { "$build/libexec/zelmor/zelmor-whisper" --model "$model" --audio "$wav" --language ru --output "$out/ours.json" >/dev/null 2>&1; }
# The same decoding: beam search 5, best of 5, the same fallback thresholds, token timestamps, no
# text context, flash attention on.
theirs() {
    LD_LIBRARY_PATH=$libs "$cli" -m "$model" -f "$wav" -l ru -t 4 -bs 5 -bo 5 -tpi 0.2 -et 2.4 -lpt -1.0 -nth 0.6 \
        -mc 0 -fa -np -ojf -of "$out/theirs" >/dev/null 2>&1
}
seconds() { local s e; s=$(date +%s.%N); "$@"; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

ours; theirs  # warm the page cache
# Both must have transcribed the WAV, or their times are those of a failure.
[ -s "$out/ours.json" ] && [ -s "$out/theirs.json" ] || { echo "whisper-ratio: a program wrote no transcript" >&2; exit 1; }
: >"$out/a"; : >"$out/b"
for _ in $(seq "$runs"); do
    seconds ours >>"$out/a"
    seconds theirs >>"$out/b"
done
a=$(median <"$out/a"); b=$(median <"$out/b")
printf 'zelmor-whisper %.3f s, whisper-cli %.3f s (median of %d)\n' "$a" "$b" "$runs"
printf 'ratio: %.3f\n' "$(echo "$a / $b" | bc -l)"
