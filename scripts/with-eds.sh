#!/usr/bin/env bash
# Runs a command beside a private calendar server (Evolution Data Server): its own D-Bus session
# that activates nothing, a temporary home and XDG folders, GSettings in memory, and the source
# registry and calendar factory as children, stopped with SIGTERM when the command ends.
#
#   with-eds.sh [--sources DIR] [--] COMMAND [ARG...]
#
# The .source files of DIR are the calendars the registry finds at its start. Listing a test
# program's tests (--gtest_list_tests) runs the command alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

all=("$@")
sources=
while [ $# -gt 0 ]; do
    case "$1" in
        --sources) sources=$2; shift 2 ;;
        --) shift; break ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "with-eds: no command" >&2; exit 2; }
for arg in "$@"; do
    [ "$arg" = --gtest_list_tests ] && exec "$@"
done

if [ "${ZELMOR_EDS_INNER:-}" != 1 ]; then
    export ZELMOR_EDS_INNER=1
    exec dbus-run-session --config-file="$here/test-bus.conf" -- "$0" "${all[@]}"
fi
unset ZELMOR_EDS_INNER

root=$(mktemp -d /tmp/zelmor-eds.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$root"
}
trap cleanup EXIT INT TERM

export HOME=$root/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$root/run
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi
export GSETTINGS_BACKEND=memory
mkdir -p "$XDG_CONFIG_HOME/evolution/sources" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$HOME/Documents"
if [ -n "$sources" ]; then
    cp "$sources"/*.source "$XDG_CONFIG_HOME/evolution/sources/"
fi

# The built-in sources carry English names whatever the machine's language.
LC_ALL=C.UTF-8 /usr/libexec/evolution-source-registry >"$root/registry.log" 2>&1 &
pids+=($!)
LC_ALL=C.UTF-8 /usr/libexec/evolution-calendar-factory -r >"$root/factory.log" 2>&1 &
pids+=($!)

owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null |
        grep -q 'boolean true'
}
for name in org.gnome.evolution.dataserver.Sources5 org.gnome.evolution.dataserver.Calendar8; do
    for _ in $(seq 300); do
        owned "$name" && break
        sleep 0.05
    done
    owned "$name" || { echo "with-eds: $name did not start" >&2; cat "$root"/*.log >&2; exit 1; }
done

status=0
"$@" || status=$?
exit $status
