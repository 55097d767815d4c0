#!/bin/sh
# The loopback rpcbind that the process tests of one CTest run share.
#   start PIDFILE  When an rpcbind answers on the loopback port map (the
#                  machine's own, or one another run started), the tests
#                  use it: nothing is started, replaced or recorded.
#                  Otherwise one is started and its process id recorded.
#   stop PIDFILE   Stops only the rpcbind that start recorded, while that
#                  process is still that rpcbind, and waits until it ends.
# Port 111 is one per machine, and work trees run their tests at the same
# time: each run registers under a shared directory (by its PIDFILE), and
# the last run to stop stops the rpcbind one of them started, whichever.
# Start and stop take a shared lock, so they never cross.
set -u
cmd=${1:-} pidfile=${2:-}
PATH=$PATH:/usr/sbin:/sbin
shared=${ORVO_RPCBIND_SHARED:-${TMPDIR:-/tmp}/orvo_rpcbind_runs}
mkdir -p "$shared" 2>/dev/null
chmod 1777 "$shared" 2>/dev/null || true
key=$(printf '%s' "$pidfile" | cksum | cut -d' ' -f1)
if command -v flock >/dev/null; then
    # Every user of the machine takes the same lock: made writable for all,
    # and taken through a read-only descriptor when another user made it.
    (umask 0; : >>"$shared/.lock") 2>/dev/null
    if (: >>"$shared/.lock") 2>/dev/null; then
        exec 9>>"$shared/.lock"
    else
        exec 9<"$shared/.lock"
    fi
    timeout 30 flock 9 || { echo "the rpcbind runs' lock stayed taken"; exit 1; }
fi

answers() { timeout 10 rpcinfo -p 127.0.0.1 >/dev/null 2>&1; }

# Something listens on port 111 (IPv4 or IPv6, state LISTEN).
port_held() {
    awk 'NR > 1 && $2 ~ /:006F$/ && $4 == "0A" { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# The process is alive (not a zombie) and runs rpcbind.
is_rpcbind() {
    [ "$(cat "/proc/$1/comm" 2>/dev/null)" = rpcbind ] || return 1
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
    [ -n "$state" ] && [ "$state" != Z ]
}

# Waits up to 10 s for the condition given as arguments.
wait_for() {
    i=0
    while [ $i -lt 100 ]; do
        "$@" && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

case $cmd in
start)
    [ -n "$pidfile" ] || { echo "usage: $0 start|stop PIDFILE" >&2; exit 2; }
    rm -f "$pidfile"
    command -v rpcinfo >/dev/null || { echo "rpcinfo is not installed (scripts/setup installs it)"; exit 1; }
    echo "$pidfile" >"$shared/run.$key"
    # A start that fails takes its registration back.
    trap 'rm -f "$shared/run.$key"' EXIT
    if answers; then trap - EXIT; exit 0; fi
    if port_held; then
        # A busy or starting rpcbind: starting a second one would take
        # part of the port map from it.
        if wait_for answers; then trap - EXIT; exit 0; fi
        echo "port 111 is held by a program that does not answer as rpcbind"
        exit 1
    fi
    rpcbind=$(command -v rpcbind) || { echo "rpcbind is not installed (scripts/setup installs it)"; exit 1; }
    if [ "$(id -u)" -ne 0 ]; then
        echo "no rpcbind answers on loopback, and only root can start one on port 111: start the machine's rpcbind"
        exit 1
    fi
    # -i lets loopback callers set and unset, which the client tests need.
    # No -w: the state files of the machine's rpcbind are neither read nor
    # written.
    setsid "$rpcbind" -f -i </dev/null >/dev/null 2>&1 9>&- &
    pid=$!
    if ! wait_for answers; then
        is_rpcbind "$pid" && kill "$pid"
        echo "rpcbind did not answer on loopback"
        exit 1
    fi
    echo "$pid" >"$pidfile"
    echo "$pid" >"$shared/started"
    trap - EXIT
    exit 0
    ;;
stop)
    [ -n "$pidfile" ] || { echo "usage: $0 start|stop PIDFILE" >&2; exit 2; }
    rm -f "$pidfile" "$shared/run.$key"
    # Another run still uses the rpcbind: it stays.
    for r in "$shared"/run.*; do [ -e "$r" ] && exit 0; done
    [ -s "$shared/started" ] || exit 0
    pid=$(cat "$shared/started")
    rm -f "$shared/started"
    case $pid in '' | *[!0-9]*) exit 0 ;; esac
    is_rpcbind "$pid" || exit 0
    kill "$pid"
    gone() { ! is_rpcbind "$pid"; }
    wait_for gone
    exit 0
    ;;
esac
echo "usage: $0 start|stop PIDFILE" >&2
exit 2
