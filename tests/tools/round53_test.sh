#!/usr/bin/env bash
# The whole-VOB round trip of schema 53: BUILD ELEMENTS SEED.
#   A: vobgen53, dbspill53 (format 34), dbfill -schema 80, dbspill
#   B: vobgen -schema 54, dbspill (format 35), dbfill -schema 80, dbspill
# and both again through dbfill -schema 54.  Both VOBs are made with
# -project: a project VOB, whose older-model activities a load into schema
# 80 converts to change-management objects.  The canonical texts (dumpdis
# --canon) of A and B must be equal but for the dump header, and every
# record kind must count the same.  A's database passes dbinspect -a -k
# with 0 errors, and a copy with an edited key node does not.  The
# directories are removed only when the test passes.
set -euo pipefail
build=$(cd "$1" && pwd)
elements=$2
seed=$3
bin=$build/bin
tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvo_round53_XXXXXX")
fail() {
  echo "round53: $*; the directories stay in $tmp" >&2
  exit 1
}
warden=$build/host/services/warden/warden
for p in vobgen vobgen53 dbspill dbspill53 dbfill dumpdis hostparam dbinspect; do
  [ -x "$bin/$p" ] || fail "$bin/$p is missing"
done
[ -x "$warden" ] || fail "the warden is not built"

export ORVO_HOST_ROOT=$tmp/host DBUSERID=round53
mkdir -p "$ORVO_HOST_ROOT/var/log" "$tmp/home/bin"
ln -s "$bin/vob_db_80.dbd" "$bin/vob_db_54.dbd" "$bin/vob_db_53.dbd" "$tmp/home/bin/"
"$bin/hostparam" HostData "$ORVO_HOST_ROOT"
"$bin/hostparam" ProductHome "$tmp/home"
"$bin/hostparam" KorvelGroupName "$(id -gn)"
"$warden" -n warden >"$tmp/warden.log" 2>&1 &
wpid=$!
trap 'kill $wpid 2>/dev/null || true; wait $wpid 2>/dev/null || true' EXIT
for _ in $(seq 200); do grep -q listening "$tmp/warden.log" && break; sleep 0.05; done
grep -q listening "$tmp/warden.log" || fail "the warden did not start"

run() {  # dir log program args...
  local dir=$1 log=$2
  shift 2
  (cd "$dir" && "$@") >"$log" 2>&1 || { cat "$log" >&2; fail "$(basename "$1") exited non-zero"; }
}
storage() {
  mkdir -p "$1/db"
  cat /proc/sys/kernel/random/uuid >"$1/replica_uuid"
  hostname >"$1/.hostname"
}
spill() {  # program db out
  mkdir "$3"
  run "$3" "$3.log" "$bin/$1" "$2"
  "$bin/dumpdis" --canon "$3" >"$3.canon" 2>"$3.canon.err" || fail "dumpdis could not read $3"
}
fill() {  # dump schema store
  storage "$3"
  run "$1" "$3.log" "$bin/dbfill" -schema "$2" "$3/db"
}

storage "$tmp/a"
storage "$tmp/b"
run "$tmp" "$tmp/a.gen.log" "$bin/vobgen53" -project -elements "$elements" -seed "$seed" "$tmp/a/db"
run "$tmp" "$tmp/b.gen.log" "$bin/vobgen" -schema 54 -project -elements "$elements" -seed "$seed" "$tmp/b/db"
(cd "$tmp/a/db" && "$bin/dbinspect" -a -k vob_db) >"$tmp/a.inspect.log" 2>&1 || fail "dbinspect of a exited non-zero"
grep -q '^0 errors were encountered' "$tmp/a.inspect.log" || fail "dbinspect found errors in a"
# A copy with the entry count of key node 1 (the first key file's page 1)
# rewritten: dbinspect reports that node and exits 1.
cp -r "$tmp/a/db" "$tmp/edited"
page=$(od -An -tu2 -j6 -N2 "$tmp/edited/vob_db.dbd" | tr -d ' ')
printf '\377\177' | dd of="$tmp/edited/vob_db.k01" bs=1 seek=$((page + 4)) conv=notrunc 2>/dev/null
rc=0
(cd "$tmp/edited" && "$bin/dbinspect" -a -k vob_db) >"$tmp/edited.inspect.log" 2>&1 || rc=$?
[ "$rc" -eq 1 ] && grep -q '^Problems at node 1:' "$tmp/edited.inspect.log" ||
  fail "dbinspect did not report the edited key node (exit $rc)"
rm -rf "$tmp/edited"
# dbspill53 killed (SIGKILL) as soon as its dump has begun leaves the
# database byte for byte as it was; a second run completes.
sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum); }
sums "$tmp/a/db" >"$tmp/a.sums"
mkdir "$tmp/killed"
(cd "$tmp/killed" && exec "$bin/dbspill53" "$tmp/a/db") >"$tmp/killed.log" 2>&1 &
kpid=$!
while kill -0 "$kpid" 2>/dev/null && [ -z "$(ls -A "$tmp/killed")" ]; do :; done
kill -KILL "$kpid" 2>/dev/null || true
wait "$kpid" 2>/dev/null || true
sums "$tmp/a/db" | cmp -s - "$tmp/a.sums" || fail "the killed dbspill53 changed the database"
spill dbspill53 "$tmp/a/db" "$tmp/a.dump"
spill dbspill "$tmp/b/db" "$tmp/b.dump"
grep -q '^\[ 1 22 ' "$tmp/a.dump.canon" || fail "dbspill53 did not write format 34"

# The dump header names the writer's format and schema.
mask() { sed -E -e 's/^\[ 1 2[2-9] [0-9a-f]* \]$/[ 1 format schema ]/' "$1"; }
# Records per kind (the first word inside the brackets).
kinds() { awk '$1 == "[" { print $2 }' "$1" | sort | uniq -c; }
status=0
for schema in 80 54; do
  fill "$tmp/a.dump" "$schema" "$tmp/a$schema"
  fill "$tmp/b.dump" "$schema" "$tmp/b$schema"
  spill dbspill "$tmp/a$schema/db" "$tmp/a$schema.dump"
  spill dbspill "$tmp/b$schema/db" "$tmp/b$schema.dump"
  # Nothing is lost on the way: each load counts every kind as its dump did.
  for v in a b; do
    if ! diff <(kinds "$tmp/$v.dump.canon") <(kinds "$tmp/$v$schema.dump.canon") >"$tmp/$v$schema.kinds.diff"; then
      head -20 "$tmp/$v$schema.kinds.diff" >&2
      echo "round53: $v loses records through schema $schema" >&2
      status=1
    fi
  done
  if ! diff <(kinds "$tmp/a$schema.dump.canon") <(kinds "$tmp/b$schema.dump.canon") >"$tmp/kinds$schema.diff"; then
    head -20 "$tmp/kinds$schema.diff" >&2
    echo "round53: record counts differ through schema $schema" >&2
    status=1
  fi
  if ! diff <(mask "$tmp/a$schema.dump.canon") <(mask "$tmp/b$schema.dump.canon") >"$tmp/canon$schema.diff"; then
    head -40 "$tmp/canon$schema.diff" >&2
    echo "round53: canonical texts differ through schema $schema" >&2
    status=1
  fi
  echo "round53: schema $schema: $(wc -l <"$tmp/a$schema.dump.canon") records from 53, $(wc -l <"$tmp/b$schema.dump.canon") from 54"
done
[ "$status" -eq 0 ] || fail "the round trips differ"
rm -rf "$tmp"
echo "round53: equal"
