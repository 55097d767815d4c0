#!/usr/bin/env bash
# scripts/run killed (SIGKILL, with its children) during the dbfill step:
# the half-loaded database must not open, and a second run must succeed.
#   run_kill_test.sh BUILD ELEMENTS
build=$1
elements=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvo_runkill_XXXXXX") || exit 1
setsid "$top/scripts/run" --elements "$elements" --build "$build" --work "$tmp/first" >"$tmp/first.out" 2>&1 &
pid=$!
i=0
until [ -e "$tmp/first/load54.log" ]; do
  i=$((i + 1))
  if [ "$i" -gt 30000 ] || ! kill -0 "$pid" 2>/dev/null; then
    cat "$tmp/first.out"
    echo "run_kill_test: the run never reached dbfill; its directories stay in $tmp" >&2
    exit 1
  fi
  sleep 0.01
done
kill -KILL -- "-$pid"
wait "$pid" 2>/dev/null
# Any open of the half-loaded directory is refused: dbspill must fail on it.
export ORVO_HOST_ROOT="$tmp/first/host"
"$build/host/services/warden/warden" -n warden >"$tmp/warden.log" 2>&1 &
warden=$!
sleep 0.5
mkdir "$tmp/dump" && (cd "$tmp/dump" && "$build/bin/dbspill" "$tmp/first/load54/db") >"$tmp/spill.out" 2>&1
rc=$?
kill "$warden"
wait "$warden" 2>/dev/null
cat "$tmp/spill.out"
if [ "$rc" -eq 0 ]; then
  echo "run_kill_test: the half-loaded database opened; the directories stay in $tmp" >&2
  exit 1
fi
unset ORVO_HOST_ROOT
if ! "$top/scripts/run" --elements "$elements" --build "$build" --work "$tmp/second" >"$tmp/second.out" 2>&1; then
  cat "$tmp/second.out"
  echo "run_kill_test: the second run failed; the directories stay in $tmp" >&2
  exit 1
fi
rm -rf "$tmp"
