#!/usr/bin/env bash
# Runs a command inside a private desktop for the tests: a D-Bus session, Xvfb with a window
# manager (Openbox, as users have one) and a tray host (trayer), and a PulseAudio server with null
# devices on a socket in a private 0700 runtime folder. Everything started here is a child of this
# script and is stopped when the command ends.
#
# The screen is 1920x1080 unless ZELMOR_TEST_SCREEN names another size (for example 1366x768).
#
# Devices: the default sink "zelmor_speakers" (its monitor is what the system-audio capture hears)
# and the default source "zelmor_mic.monitor" (play into the sink "zelmor_mic" to speak into the
# microphone).
set -euo pipefail

if [ "${ZELMOR_TEST_ENV_INNER:-}" != 1 ]; then
    export ZELMOR_TEST_ENV_INNER=1
    # A bus that activates no service of the machine: no test reaches the user's own calendar server.
    exec dbus-run-session --config-file="$(cd "$(dirname "$0")" && pwd)/test-bus.conf" -- "$0" "$@"
fi

runtime=$(mktemp -d /tmp/zelmor-test-env.XXXXXX)
chmod 0700 "$runtime"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$runtime"
}
trap cleanup EXIT INT TERM

export XDG_RUNTIME_DIR=$runtime
# A private home: settings, caches and documents of the tests never touch the user's own.
export HOME=$runtime/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$HOME/Documents"
# A private temporary folder: whatever the tests leave in it is a fault of theirs.
export TMPDIR=$runtime/tmp
mkdir -p "$TMPDIR"

# X server with a free display number, then a window manager and a tray host on it.
screen=${ZELMOR_TEST_SCREEN:-1920x1080}
[[ $screen =~ ^[0-9]+x[0-9]+$ ]] || { echo "test-env: ZELMOR_TEST_SCREEN is not WIDTHxHEIGHT: $screen" >&2; exit 1; }
exec 3<> "$runtime/displayfd"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp >"$runtime/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    display=$(head -n1 "$runtime/displayfd" 2>/dev/null || true)
    [ -n "$display" ] && break
    sleep 0.1
done
[ -n "$display" ] || { echo "test-env: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
# Openbox runs its startup command once it manages the screen; the tray host docks only then.
openbox --sm-disable --startup "touch $runtime/wm-ready" >"$runtime/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -e "$runtime/wm-ready" ] && break
    sleep 0.1
done
[ -e "$runtime/wm-ready" ] || { echo "test-env: Openbox did not start" >&2; cat "$runtime/openbox.log" >&2; exit 1; }
trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 24 >"$runtime/trayer.log" 2>&1 &
pids+=($!)

# PulseAudio with null devices, nothing else loaded.
mkdir -p "$runtime/pulse"
cat >"$runtime/pulse/default.pa" <<PA
load-module module-native-protocol-unix socket=$runtime/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=zelmor_speakers sink_properties=device.description=Speakers rate=48000 channels=2
load-module module-null-sink sink_name=zelmor_mic sink_properties=device.description=Microphone rate=48000 channels=1
set-default-sink zelmor_speakers
set-default-source zelmor_mic.monitor
PA
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
    -F "$runtime/pulse/default.pa" >"$runtime/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$runtime/pulse/native"
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl info >/dev/null 2>&1 || { echo "test-env: PulseAudio did not start" >&2; cat "$runtime/pulse.log" >&2; exit 1; }

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
# Helpers run side by side here: idle OpenMP and OpenBLAS threads sleep instead of spinning.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-PASSIVE}
status=0
"$@" || status=$?
leftover=$(cd "$TMPDIR" && ls -A)
if [ -n "$leftover" ]; then
    echo "test-env: the tests left this in the temporary folder:" >&2
    (cd "$TMPDIR" && find . -mindepth 1 -maxdepth 2 | sort) >&2
    [ $status -ne 0 ] || status=1
fi
exit $status
