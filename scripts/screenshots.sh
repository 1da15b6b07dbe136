#!/usr/bin/env bash
# Screenshots of the program's windows, taken inside the test desktop from the program itself,
# driven through its debug words: scripts/test-env.sh scripts/screenshots.sh [FOLDER]
# (build/screenshots by default). Each picture is named after the page and state it shows.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_BUILD_DIR:-$here/build}
out=${1:-$build/screenshots}
mkdir -p "$out"
work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# Two calls of today and one of an earlier day, with a summary and speakers.
call() {
    mkdir -p "$work/calls/$1"
    printf '{"duration_sec": %s, "title": "%s"%s}\n' "$2" "$3" "${4:-}" > "$work/calls/$1/meta.json"
}
today=$(date +%Y-%m-%d)
call "${today}_09-30-00" 1260 "Созвон с Анной" ', "summary": "Договорились о сроках релиза"'
call "${today}_08-00-00" 4 "Короткий звонок"
call "2026-01-15_14-00-00" 3700 "Планёрка"

export ZELMOR_DEBUG=1 ZELMOR_HOME=$work/calls ZELMOR_SUPPORT=$work/support
"$build/bin/zelmor" > "$work/log" 2>&1 &
pid=$!
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.zelmor.Zelmor 2>/dev/null | grep -q true && break
    sleep 0.2
done
sleep 2

say() { "$build/tests/zelmor_grab" --say "$1"; sleep 1.5; }
shot() { "$build/tests/zelmor_grab" "$out/$1.png"; echo "$out/$1.png"; }

# The history window: its record page without and with today's meetings, the models page, a call.
say recordpage
shot history-record
say meetings
sleep 1
shot history-record-meetings
say models
shot history-models
say window
shot history-call
# A deleted call: the trash entry's count and the notice on the record page (opening the window
# clears the notice, so the page is opened first).
say recordpage
say delete
shot history-record-notice
# A running recording: the sidebar's live row and the recording panel.
say toggle
sleep 2
shot history-recording
say toggle
sleep 2
