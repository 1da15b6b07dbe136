#!/usr/bin/env bash
# Start time of scripts/run.sh on a built, unchanged tree against the program's own start: the
# time from the command's start until the program owns its bus name org.zelmor.Zelmor, the two
# commands in turn, RUNS times each. Prints the medians and their difference (target: run.sh
# within 0.5 s of the program alone). Run inside the test desktop, after a build:
#   scripts/test-env.sh bench/start-time.sh [RUNS]
# `bench/start-time.sh once COMMAND...` starts one command, waits for the name and ends the
# program, for timing from outside.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_BUILD_DIR:-$here/build}

# once COMMAND...: starts it, waits until the program owns the name (and notes when in `named`),
# ends it and waits for its end.
once() {
    "$@" >/dev/null 2>&1 &
    local pid=$!
    gdbus wait --session --timeout 120 org.zelmor.Zelmor
    named=$(date +%s.%N)
    kill -TERM "$pid"
    wait "$pid" || true
}

if [ "${1:-}" = once ]; then
    shift
    once "$@"
    exit
fi

runs=${1:-7}
seconds() {
    local s
    s=$(date +%s.%N)
    once "$@"
    echo "$named - $s" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Builds what is missing and passes the checks once; one untimed start of each warms the caches.
"$here/scripts/setup.sh" zelmor zelmor-whisper zelmor_llama_server >/dev/null
once "$here/scripts/run.sh"
once "$build/bin/zelmor"
: >"$out/run"; : >"$out/bin"
for _ in $(seq "$runs"); do
    seconds "$here/scripts/run.sh" >>"$out/run"
    seconds "$build/bin/zelmor" >>"$out/bin"
done
a=$(median <"$out/run"); b=$(median <"$out/bin")
printf 'scripts/run.sh %.3f s, bin/zelmor %.3f s to the bus name (median of %d)\n' "$a" "$b" "$runs"
printf 'difference: %.3f s\n' "$(echo "$a - $b" | bc -l)"
