#!/usr/bin/env bash
# Screenshots of every state of the island: starts the program with demo data in the private test
# desktop, walks it through its panels and prompts with the debug words, and writes one PNG per
# state into a folder (the first argument, or screenshots/ in the build folder), which it names
# at the end. Most pictures are taken with a compositing manager (as on most desktops); the last
# ones without, where the island's window shows only what it draws. The whole set is taken on a
# 1920x1080 screen and on a 1366x768 one into the subfolder 1366x768, where the history
# window is also taken at 150 %.
#
# Each screen size has two test desktops of its own, all four side by side: one for the walk
# through the island and the history window, one for the window tests' pictures, which need
# nothing the walk starts and take the longest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_BUILD_DIR:-$here/build}
grab=$build/tests/zelmor_grab
if [ "${ZELMOR_SHOTS_INNER:-}" != 1 ]; then
    [ -x "$grab" ] && [ -x "$build/bin/zelmor" ] || { echo "screenshots: build zelmor and zelmor_grab first" >&2; exit 1; }
    export ZELMOR_SHOTS_INNER=1
    top=$(mkdir -p "${1:-$build/screenshots}" && cd "${1:-$build/screenshots}" && pwd)
    screens=(1920x1080 1366x768)
    outs=("$top" "$top/1366x768")
    runs=()
    for i in 0 1; do
        mkdir -p "${outs[i]}"
        rm -f "${outs[i]}"/*.png
        ZELMOR_TEST_SCREEN=${screens[i]} "$here/scripts/test-env.sh" "$0" "${outs[i]}" &
        runs+=($!)
    done
    # The window tests' fixtures once, before both runs that need them.
    if ! ctest --test-dir "$build" -R '^fixtures\.generate$' >/dev/null; then
        echo "screenshots: the fixtures were not made" >&2
        kill "${runs[@]}" 2>/dev/null || true
        exit 1
    fi
    for i in 0 1; do
        # The settings, storage and trash pages, the call page and its summary panel in their
        # states, as the window tests grab them: every grab a test makes lands here as TEST-N.png.
        # The call page's: a transcribed call with its speakers, the speaker and turn menus, the
        # name field, the undo banner, the error line, the guess and hint cards, playback with the
        # playhead where the time puts it (ThePlayheadIsDrawnAtThePlayersTime: playing, and after
        # a seek by the timeline), the status area of each state on a call without sound, and a
        # long call after a seek.
        ZELMOR_TEST_SCREEN=${screens[i]} ZELMOR_TEST_GRABS=${outs[i]} "$here/scripts/test-env.sh" ctest --test-dir "$build" \
            -R '^(WindowTest|PagesWindowTest|CallWindowTest|LongCallWindowTest|ExtrasView)\.' -FS fixtures --output-on-failure \
            >"${outs[i]}/window-tests.log" 2>&1 &
        runs+=($!)
    done
    status=0
    for run in "${runs[@]}"; do wait "$run" || status=1; done
    [ $status = 0 ] || echo "screenshots: a run failed (the window tests' output is in window-tests.log)" >&2
    exit $status
fi
out=$(mkdir -p "$1" && cd "$1" && pwd)

# xdotool types Cyrillic only in a UTF-8 locale; the program itself gets the Russian one (Qt has
# its own locale data, so the system needs no Russian locale for it).
export ZELMOR_DEBUG=1 ZELMOR_HOME=$HOME/Zelmor LC_ALL=C.UTF-8
mkdir -p "$ZELMOR_HOME"
pids=()
stop() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done; }
trap stop EXIT

# Voices for the recording, so that its levels move the glow.
audio=$HOME/audio
mkdir -p "$audio"
espeak-ng -v ru -s 150 -w "$audio/me-raw.wav" "Привет, это я. Слышно меня хорошо? Тогда начнём с плана на неделю." 2>/dev/null
espeak-ng -v ru+f3 -s 150 -w "$audio/them-raw.wav" "Да, слышно отлично. Давай начнём, у меня три вопроса по релизу." 2>/dev/null
sox "$audio/me-raw.wav" -r 48000 -c 1 "$audio/me.wav" repeat 6
sox "$audio/them-raw.wav" -r 48000 -c 2 "$audio/them.wav" repeat 6
export ZELMOR_TEST_AUDIO=$audio

# A call folder of the demo: NAME TITLE SECONDS SUMMARY SPEAKER:TEXT...
call() {
    local folder=$ZELMOR_HOME/$1 title=$2 seconds=$3 summary=$4
    shift 4
    mkdir -p "$folder"
    python3 - "$folder" "$title" "$seconds" "$summary" "$@" <<'PY'
import json, sys
folder, title, seconds, summary, *lines = sys.argv[1:]
meta = {"started_at": "", "duration_sec": float(seconds), "tracks": ["me", "them"], "title": title}
if summary:
    meta["summary"] = summary
json.dump(meta, open(folder + "/meta.json", "w"), ensure_ascii=False)
if lines:
    segments = []
    for i, line in enumerate(lines):
        speaker, text = line.split(":", 1)
        segments.append({"start": i * 5.0, "end": i * 5.0 + 4, "speaker": speaker, "text": text})
    json.dump({"segments": segments}, open(folder + "/transcript.json", "w"), ensure_ascii=False)
    open(folder + "/transcript.md", "w").write("\n".join(lines) + "\n")
PY
}

say() {
    dbus-send --session --print-reply --dest=org.zelmor.Zelmor / org.zelmor.debug.command "string:$1" >/dev/null
    sleep "${2:-1}"
}
# The screen test-env.sh made; the island's window hangs at its top centre (760 wide when open),
# so points of the island are given as offsets from the centre line.
width=${ZELMOR_TEST_SCREEN%x*} height=${ZELMOR_TEST_SCREEN#*x}
centre=$((width / 2))
# shot NAME [HEIGHT]: the top centre of the screen, 1200 wide and 480 high unless told.
shot() { sleep 0.4; "$grab" "$out/$1.png" $((centre - 600)) 0 1200 "${2:-480}"; echo "$out/$1.png"; }
move() { xdotool mousemove $((centre + $1)) "$2"; }
click() { xdotool mousemove $((centre + $1)) "$2" click "${3:-1}"; }
away() { xdotool mousemove 200 $((height - 80)); }

"$grab" --backdrop &
pids+=($!)
xcompmgr -n &
compositor=$!
pids+=($compositor)
# start LOG [VARIABLE=VALUE...]: the program in the background, once it answers on the bus.
start() {
    local log=$1
    shift
    env -u LC_ALL LANG=ru_RU.UTF-8 "$@" "$build/bin/zelmor" >"$out/$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
            string:org.zelmor.Zelmor 2>/dev/null | grep -q true && break
        sleep 0.2
    done
    sleep 1
    away
}
start zelmor.log

shot 01-closed-idle
say record
shot 02-record-idle
say history
shot 03-history-empty

call 2026-03-02_09-30-00 "Планёрка по релизу" 1830 "Релиз в пятницу, Анна проверит сборку" \
    "Я:Начнём с релиза" "Анна:Сборка готова к четвергу" "Собеседник 2:А тесты?" "Анна:Тесты в среду"
call 2026-03-01_15-00-00 "Созвон с дизайнером" 540 "" \
    "Я:Покажи макеты" "Борис:Вот три варианта" "Гена:Второй лучше" "Ника:Согласна" "Лев:И я"
call 2026-02-27_11-05-00 "Звонок 11:05" 6 ""
call 2026-02-26_18-40-00 "Интервью" 2710 "Кандидат сильный, нужен второй этап" \
    "Я:Расскажите о себе" "Собеседник 1:Я пишу на C++ десять лет"
say none
say history 1
shot 04-history
click -160 77
xdotool type --delay 30 "квартальный"
shot 05-history-nothing-found
say none
say history 1
click 220 78
shot 06-history-person-menu
xdotool key Escape
click -60 141 3
sleep 0.4
click -10 159
shot 07-history-rename
xdotool key Escape
move -60 205
sleep 1.2
shot 08-history-preview
away

say meeting
shot 09-meeting
say call
shot 10-call
say voice
shot 11-new-voice
say invited
shot 12-new-voice-invited
say maybe
shot 13-known-voice
say meeting
click 156 205
say record
shot 14-record-idle-armed
say meetings 1.5
say record
shot 14m-record-idle-meetings
say nomeetings

say toggle 2
say record 1
shot 15-recording
move 253 85
sleep 1.2
shot 16-recording-stop-tooltip
away
say none 1
shot 17-recording-closed
say ended
shot 18-call-ended
say none
say toggle 3
say delete
say record
shot 19-record-notice

# Without a compositing manager the window shows only the island (and its menus).
say none
kill "$compositor"
wait "$compositor" 2>/dev/null || true
sleep 1
shot 20-closed-idle-no-compositor
say record
shot 21-record-idle-no-compositor
say none

# The history window: its record page without and with today's meetings, the models page, a call,
# a deleted call's notice and a running recording, grabbed whole.
wshot() { sleep 0.4; "$grab" "$out/$1.png"; echo "$out/$1.png"; }
say recordpage 1.5
wshot 22-history-record
say meetings 1.5
wshot 23-history-record-meetings
say models 1.5
wshot 24-history-models
say window 1.5
wshot 25-history-call
# A long call with a long title and five speakers, made now so that it is the newest and the
# window opens on it. The delete below then moves this one to the trash.
long_call() {
    local lines=() speakers=("Я" "Анна Константинопольская" "Борис Смирнов-Оболенский" "Собеседник 1" "Собеседник 2")
    for i in $(seq 0 719); do
        lines+=("${speakers[$((i % 5))]}:Реплика $i о сроках релиза, бюджете второго квартала и плане закупок у подрядчиков.")
    done
    call "$(date +%Y-%m-%d_%H-%M-%S)" "Длинный созвон по бюджету отдела продаж на второй квартал с подрядчиками и юристами" 3600 \
        "Бюджет согласован, юристы проверят договор до пятницы" "${lines[@]}"
}
long_call
say history 1
say none
say window 1.5
wshot 25-history-long-call
say recordpage 1.5
say delete 1.5
wshot 26-history-record-notice
say toggle 2
wshot 27-history-recording
say toggle 2

# The island at 150 % (QT_SCALE_FACTOR=1.5), its card drawn whole, with and then without a
# compositing manager.
stop
pids=()
"$grab" --backdrop &
pids+=($!)
xcompmgr -n &
compositor=$!
pids+=($compositor)
start zelmor-150.log QT_SCALE_FACTOR=1.5
say record
shot 28-island-record-150 720
say history 1
shot 29-island-history-150 720
say none
kill "$compositor"
wait "$compositor" 2>/dev/null || true
sleep 1
say record
shot 30-island-record-150-no-compositor 720
say none
# On the small screen the history window at 150 % has 910x512 points: it fits them, frame and all.
if [ "$width" = 1366 ]; then
    # The pointer off the sidebar's rows, whose preview would cover the page.
    xdotool mousemove $((width - 40)) $((height - 40))
    say window 1.5
    wshot 31-history-call-150
    say settings 1.5
    wshot 32-history-settings-150
    say recordpage 1.5
    wshot 33-history-record-150
fi

echo "screenshots: $out"
