#!/usr/bin/env bash
# The main job's object creation (scripts/run's step 2: vobgen at feature
# level 6, a shared open through the warden)
# against what this disk can force: 4 KiB writes with oflag=dsync by dd, the
# same count as vobgen's objects.  Rounds interleaved; prints both sides'
# rates (median [range]), their ratio, and vobgen's counts an object (its
# summary: fsyncs, writes, bytes, warden round trips).
#
#   bench/vobgen_rate.sh [--build DIR] [--elements N] [--rounds R]
#       defaults build/rel, 10000 elements (scripts/run's), 5 rounds; pin
#       the run with taskset -c LIST (the warden inherits it).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/rel
elements=10000
rounds=5
while (($#)); do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --elements) elements=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "usage: bench/vobgen_rate.sh [--build DIR] [--elements N] [--rounds R]" >&2; exit 2 ;;
  esac
done
bin=$build/bin
[ -x "$bin/vobgen" ] && [ -x "$bin/hostparam" ] || { echo "vobgen_rate: build vobgen hostparam warden in $build" >&2; exit 1; }
warden=$(find "$build" -name warden -type f -perm -u+x -print -quit)
[ -n "$warden" ] || { echo "vobgen_rate: no warden in $build" >&2; exit 1; }

work=$(mktemp -d /tmp/vobgen_rate_XXXXXX)
export ORVO_HOST_ROOT=$work/host DBUSERID=${DBUSERID:-run}
mkdir -p "$ORVO_HOST_ROOT/var/log" "$work/home/bin"
ln -s "$bin/vob_db_80.dbd" "$bin/vob_db_54.dbd" "$work/home/bin/"
"$bin/hostparam" HostData "$ORVO_HOST_ROOT" >/dev/null
"$bin/hostparam" ProductHome "$work/home" >/dev/null
"$warden" -n warden >"$work/warden.log" 2>&1 &
wpid=$!
trap 'kill $wpid 2>/dev/null; wait $wpid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q listening "$work/warden.log" && break; sleep 0.05; done
grep -q listening "$work/warden.log" || { cat "$work/warden.log" >&2; exit 1; }

ours=() disk=() counts=
for r in $(seq "$rounds"); do
  d=$work/vob$r
  mkdir "$d"
  out=$( (cd "$work" && "$bin/vobgen" -schema 80 -level 6 -elements "$elements" -seed 1 "$d/db") 2>&1)
  rate=$(sed -n 's/^vobgen: \([0-9]*\) objects made.*(\([0-9]*\) objects\/s)$/\2/p' <<<"$out")
  made=$(sed -n 's/^vobgen: \([0-9]*\) objects made.*/\1/p' <<<"$out")
  [ -n "$rate" ] || { echo "$out" >&2; exit 1; }
  counts=$(sed -n 's/^vobgen: per object //p' <<<"$out")
  ours+=("$rate")
  rm -rf "$d"
  t0=$(date +%s.%N)
  dd if=/dev/zero of="$work/dsync" bs=4096 count="$made" oflag=dsync status=none
  t1=$(date +%s.%N)
  disk+=("$(awk -v n="$made" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", n / (b - a) }')")
  rm -f "$work/dsync"
done

stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%d [%d-%d]", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
med() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "vobgen_rate: $made objects a round, $rounds interleaved rounds, median [range]"
printf '%-34s %22s %22s %7s %7s\n' "per second" "vobgen objects" "dd dsync 4 KiB writes" "ratio" "target"
printf '%-34s %22s %22s %7.2f %7s\n' "vobgen -elements $elements" "$(stats "${ours[@]}")" "$(stats "${disk[@]}")" \
  "$(awk -v a="$(med "${ours[@]}")" -v b="$(med "${disk[@]}")" 'BEGIN { print a / b }')" ">=700/s"
echo "vobgen per object (last round): $counts"
