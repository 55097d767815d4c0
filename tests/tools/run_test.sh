#!/bin/sh
# CTest's run of scripts/run on a build tree: BUILD ELEMENTS [--hostile].  Passes when
# the run exits 0 and prints the round trip's comparison line and the other
# lines checked below; the work directory (under a temporary directory of
# its own) is removed only then.
build=$1
elements=$2
shift 2
top=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvo_run_XXXXXX") || exit 1
"$top/scripts/run" --elements "$elements" "$@" --build "$build" --work "$tmp/work" >"$tmp/out" 2>&1
rc=$?
cat "$tmp/out"
if [ "$rc" -ne 0 ]; then
  echo "run_test: scripts/run exited $rc; its directories stay in $tmp" >&2
  exit 1
fi
if ! grep -qx "round trip: canonical texts equal: schema 80 yes, schema 54 yes" "$tmp/out" ||
  ! grep -qx "round trip at level 8: canonical texts equal: schema 80 yes" "$tmp/out"; then
  echo "run_test: no round-trip comparison line; the directories stay in $tmp" >&2
  exit 1
fi
# As root and as an ordinary user the storage directory is made, and
# objectd pages a branch.
if ! grep -q "^ *objectd: [1-9][0-9]* version(s) in all of branch [0-9]* paged" "$tmp/out"; then
  echo "run_test: objectd paged no branch; the directories stay in $tmp" >&2
  exit 1
fi
# xferd's status call shows the size it returned: the fetched container's.
fetched=$(sed -n 's/^ *the fetched container *\([0-9]*\) bytes.*/\1/p' "$tmp/out")
if [ -z "$fetched" ] ||
  ! grep -q "^ *kvfs_get_fstat on the same connection *status 0, size $fetched\$" "$tmp/out"; then
  echo "run_test: xferd_probe's status call does not show the fetched size; the directories stay in $tmp" >&2
  exit 1
fi
# No step warns or fails, and every program names itself.
bad=$(grep -E "(^|[ :])(Error|Warning): |noname" "$tmp/out")
if [ -n "$bad" ]; then
  printf '%s\n' "$bad" >&2
  echo "run_test: a step printed an error or a warning; the directories stay in $tmp" >&2
  exit 1
fi
rm -rf "$tmp"
