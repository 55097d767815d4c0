#!/usr/bin/env bash
# An installed product home: `cmake --install BUILD --prefix DIR` into an
# empty directory, then the installed broker (bin/hubd_server) starts the
# installed objectd, poold and xferd for a VOB that vobgen -storage made, and
# each answers the object library's calls (the probes of scripts/run, which
# find the servers through the broker).
#   install_test.sh BUILD
set -euo pipefail
build=$(cd "$1" && pwd)
bin=$build/bin
tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvo_install_XXXXXX")
pids=()
cleanup() {
  for p in ${pids[@]+"${pids[@]}"}; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "install_test: $*" >&2
  for f in "$tmp"/*.log; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; } >&2; done
  exit 1
}

home=$tmp/home
cmake --install "$build" --prefix "$home" >"$tmp/install.log" 2>&1 || fail "cmake --install failed"
for f in bin/dbfill bin/dbspill bin/dbspill53 bin/recordd bin/objectd bin/poold bin/xferd \
         bin/dbinspect bin/keyforge bin/strtally bin/sidtrek bin/evtprune bin/scrubber \
         bin/hubd_server bin/warden bin/credmapd bin/admind bin/pagescan bin/korvask \
         bin/vob_db_54.dbd bin/vob_db_80.dbd bin/vob_db_53.dbd \
         lib/mgrs/text_file_delta/run lib/mgrs/directory/run; do
  [ -e "$home/$f" ] || fail "the installed home lacks $f"
done

export ORVO_HOST_ROOT=$tmp/host
mkdir -p "$ORVO_HOST_ROOT/var/log" "$ORVO_HOST_ROOT/hubd"
"$bin/hostparam" HostData "$ORVO_HOST_ROOT"
"$bin/hostparam" ProductHome "$home"
"$bin/hostparam" OrvoRegy localhost
"$bin/hostparam" Region inst
"$bin/hostparam" KorvelGroupName "$(id -gn)"

# The lock manager of the shared-mode opens, from the installed home.
"$home/bin/warden" -n warden >"$tmp/warden.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q "listening" "$tmp/warden.log" && break; sleep 0.05; done
grep -q "listening" "$tmp/warden.log" || fail "the installed warden did not start"

stg=$tmp/vobstg
printf '%s\n' "390518 2 tcp $stg $home/bin/objectd $stg" "390514 3 udp,tcp $stg $home/bin/poold $stg" \
  "390527 1 tcp $stg $home/bin/xferd $stg" >"$ORVO_HOST_ROOT/hubd/servers.conf"
"$home/bin/hubd_server" -r >"$tmp/hubd.log" 2>&1 &
hubd_pid=$!
pids+=($hubd_pid)
for _ in $(seq 200); do [ -s "$ORVO_HOST_ROOT/.hubd_well_known_port" ] && break; sleep 0.05; done
[ -s "$ORVO_HOST_ROOT/.hubd_well_known_port" ] || fail "the installed broker did not start"

(cd "$tmp" && "$bin/vobgen" -elements 20 -versions 12 -seed 1 -storage "$stg" \
  -container s/sdft/src/a.c:4096 -tag /vobs/inst) >"$tmp/vobgen.log" 2>&1 || fail "vobgen -storage failed"
branch=$(sed -n 's/^vobgen: element [0-9]* main branch \([0-9]*\) versions.*/\1/p' "$tmp/vobgen.log" | head -n 1)
[ -n "$branch" ] || fail "vobgen -storage named no element with versions"

"$bin/objectd_probe" broker "$stg" "$branch" 5 >"$tmp/objectd_probe.log" 2>&1 || fail "objectd_probe failed"
# The objectd that answered is the installed one, started by the broker.
pgrep -P "$hubd_pid" -f "^$home/bin/objectd " >/dev/null || fail "the broker started no installed objectd"
"$bin/poold_probe" "$stg" >"$tmp/poold_probe.log" 2>&1 || fail "poold_probe failed"
"$bin/xferd_probe" "$stg" s/sdft/src/a.c >"$tmp/xferd_probe.log" 2>&1 || fail "xferd_probe failed"
cat "$tmp/objectd_probe.log" "$tmp/poold_probe.log" "$tmp/xferd_probe.log"
echo "install_test: the installed objectd, poold and xferd answered"
