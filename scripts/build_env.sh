# Sourced by scripts/test, scripts/fuzz and scripts/run: the compiler cache,
# the job count, the test tree's configuration and the build with its
# progress.
#
# ccache, when installed, is every build's compiler launcher.  Its cache
# stays where ccache keeps it (under the home directory); CCACHE_BASEDIR is
# the top of this work tree and the directory is not hashed, so a fresh clone
# in another folder hits the entries of this one.  The cache holds two whole
# builds of each kind (one of each takes about 0.35 GB, compressed); a smaller
# limit is raised to 2 GB for these builds, a larger one is kept.
orvo_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
orvo_launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$orvo_top
  export CCACHE_NOHASHDIR=1
  # The test programs' precompiled header: cached by its contents.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  orvo_cache_mb=$(ccache -k max_size 2>/dev/null | awk '
    /^[0-9.]+[kKmMgGtT]?i?$/ { v = $0 + 0; u = toupper(substr($0, match($0, /[kKmMgGtT]/), 1))
                               if (u == "K") v /= 1024; else if (u == "G") v *= 1024; else if (u == "T") v *= 1048576
                               else if (u != "M") v *= 1024
                               printf "%d", v; exit }')
  # 0 is no limit.
  if [ -n "$orvo_cache_mb" ] && ((orvo_cache_mb != 0 && orvo_cache_mb < 2048)); then
    export CCACHE_MAXSIZE=2G
  fi
  orvo_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# JOBS, else every processor, but one job per 2 GiB of available memory.
orvo_jobs() {
  local n mem
  n=${JOBS:-$(nproc)}
  if [ -z "${JOBS:-}" ]; then
    mem=$(awk '/^MemAvailable:/ { print int($2 / 2097152) }' /proc/meminfo 2>/dev/null || echo 0)
    ((mem < 1)) && mem=1
    ((mem < n)) && n=$mem
  fi
  echo "$n"
}

# orvo_build DIR LOG [TARGET...]: builds DIR with ninja, its output in LOG.
# On a terminal ninja's progress line is shown, updated in place.  On
# failure the end of the log is shown and the status is ninja's.
orvo_build() {
  local dir=$1 log=$2 jobs st=0
  shift 2
  jobs=$(orvo_jobs)
  if [ -t 1 ]; then
    local cols
    cols=$(tput cols 2>/dev/null || echo 80)
    NINJA_STATUS="[%f/%t] " ninja -C "$dir" -j "$jobs" "$@" 2>&1 | tee "$log" |
      awk -v w="$((cols - 1))" '/^\[[0-9]+\/[0-9]+\] / { printf "\r\033[K%s", substr($0, 1, w); fflush() }
                                END { printf "\r\033[K" }' || st=$?
  else
    ninja -C "$dir" -j "$jobs" "$@" >"$log" 2>&1 || st=$?
  fi
  if ((st != 0)); then
    grep -A20 '^FAILED' "$log" | head -60 >&2 || tail -40 "$log" >&2
  fi
  return "$st"
}

# orvo_configure_test DIR: the test tree, which scripts/test and scripts/fuzz
# share: clang with ASan and UBSan, the tests and the fuzz targets from one
# compile of the libraries (which carry libFuzzer's coverage), and the
# benchmarks, compiled and linked (CI never runs them) so that a benchmark
# that no longer builds fails the build.
orvo_configure_test() {
  CC=clang CXX=clang++ cmake -S "$orvo_top" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DORVO_SANITIZE=ON -DORVO_FUZZ=ON -DORVO_BENCH=ON "${orvo_launcher[@]}" >/dev/null
}
