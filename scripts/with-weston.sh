#!/usr/bin/env bash
# Runs a command in a Wayland session of its own inside the test desktop: a headless Weston with
# XWayland, as a Wayland desktop runs X11 programs. The command sees WAYLAND_DISPLAY, DISPLAY (the
# XWayland server) and XDG_SESSION_TYPE=wayland; Weston is stopped when the command ends.
# Usage: scripts/with-weston.sh [--size WxH] COMMAND...
set -euo pipefail
size=1280x800
if [ "${1:-}" = --size ]; then size=$2; shift 2; fi
command -v weston >/dev/null || { echo "with-weston: weston is not installed" >&2; exit 1; }
runtime=${XDG_RUNTIME_DIR:-}
own=
if [ -z "$runtime" ] || [ ! -d "$runtime" ]; then
    runtime=$(mktemp -d /tmp/zelmor-weston.XXXXXX)
    chmod 0700 "$runtime"
    own=$runtime
fi
export XDG_RUNTIME_DIR=$runtime
# XWayland binds its socket there; a machine that never ran an X server lacks the folder, and
# Weston then crashes at start.
if [ ! -d /tmp/.X11-unix ]; then
    mkdir -p /tmp/.X11-unix
    chmod 1777 /tmp/.X11-unix 2>/dev/null || true
fi
socket=zelmor-weston-$$
log=$(mktemp "$runtime/weston.XXXXXX")
weston --backend=headless-backend.so --xwayland --socket="$socket" --width="${size%x*}" --height="${size#*x}" \
    --idle-time=0 --log="$log" </dev/null >/dev/null 2>&1 &
weston_pid=$!
cleanup() {
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
    rm -f "$log"
    [ -z "$own" ] || rm -rf "$own"
}
trap cleanup EXIT INT TERM
display=
for _ in $(seq 200); do
    display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$log" | head -n1)
    [ -n "$display" ] && [ -S "$runtime/$socket" ] && break
    kill -0 "$weston_pid" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$display" ]; then
    echo "with-weston: Weston did not start" >&2
    cat "$log" >&2
    exit 1
fi
export WAYLAND_DISPLAY=$socket DISPLAY=$display XDG_SESSION_TYPE=wayland
status=0
"$@" || status=$?
exit $status
