#!/bin/sh
# Starts (start PIDFILE) or stops (stop PIDFILE) one loopback rpcbind that the
# process tests share for a whole CTest run.  An rpcbind that is already
# running is used as it is and left alone.
set -u
cmd=$1 pidfile=$2
rpcbind=$(command -v rpcbind || echo /usr/sbin/rpcbind)
answers() { rpcinfo -p 127.0.0.1 >/dev/null 2>&1; }
case $cmd in
start)
    rm -f "$pidfile"
    answers && exit 0
    [ -x "$rpcbind" ] || { echo "rpcbind is not installed"; exit 1; }
    # -w keeps registrations across restarts off; -i lets loopback callers
    # set and unset, which the rpcbind-client tests need.
    setsid "$rpcbind" -f -w -i </dev/null >/dev/null 2>&1 &
    echo $! >"$pidfile"
    i=0
    while [ $i -lt 100 ]; do
        answers && exit 0
        sleep 0.1
        i=$((i + 1))
    done
    echo "rpcbind did not answer on loopback"
    exit 1
    ;;
stop)
    if [ -s "$pidfile" ]; then
        kill "$(cat "$pidfile")" 2>/dev/null
        rm -f "$pidfile"
    fi
    exit 0
    ;;
esac
echo "usage: $0 start|stop PIDFILE" >&2
exit 2
