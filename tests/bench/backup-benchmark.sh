#!/usr/bin/env bash
# Backs up a sample machine of a few GiB with the real worker and prints its
# throughput beside cp and md5sum of the same files, to show what verifying
# every file costs: the worker reads each file twice (MD5 sum, then copy) and
# checks the copy's size. Not a test: nothing here passes or fails.
#
#   tests/bench/backup-benchmark.sh [GiB]      (default 3)
#
# Builds into build-bench (optimised, no tests) and works in a temporary
# folder under TMPDIR (or /tmp) that it removes at the end. The page cache is
# warmed first, so all three read the machine from memory; cp and the worker
# write into the same folder's disk and neither waits for the disk to settle.
# Run it on the disk you back up to (TMPDIR=/that/disk/tmp).
set -euo pipefail
cd "$(dirname "$0")/../.."

gib=${1:-3}
[[ $gib =~ ^[0-9]+$ && $gib -gt 0 ]] || { echo "usage: $0 [GiB]" >&2; exit 2; }

packaging/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVANE_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
bin=$PWD/build-bench/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/brevane-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/etc" "$work/data" "$work/log" "$work/copy"
cat >"$work/etc/registry.ini" <<INI
[HKEY_LOCAL_MACHINE\\Software\\Halvorn Solutions\\Brevane]
SystemAppPath=$bin/
AppLibraryPath=$bin/Library/
UserAppSupportPath=$work/data/
SystemAppLogPath=$work/log/
CodecPasswordConstant=bench-codec-pw1
INI
export BREVANE_REGISTRY=$work/etc/registry.ini
export BREVANE_USER_REGISTRY=$work/etc/user-registry.ini

machine=$work/vms/BenchVM
"$bin/brevaneSetup" "sample=$machine" "disk=$((gib * 1024))" "target=$work/target" >/dev/null
bytes=$(du -sb "$machine" | cut -f1)
mib=$((bytes / 1048576))
echo "Sample machine: $machine, $mib MiB in $(ls "$machine" | wc -l) files"

cat "$machine"/* >/dev/null

# Seconds with milliseconds that a command takes.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}

rate() { awk -v m="$mib" -v s="$1" 'BEGIN { printf "%.1f", m / s }'; }

t_md5=$(seconds md5sum "$machine"/*)
t_cp=$(seconds bash -c 'cp "$1"/* "$2"/' _ "$machine" "$work/copy")
rm -rf "$work/copy"

BREVANE_TIME_SCALE=0.001 "$bin/brevaneWorker" "backupnow=$machine/BenchVM.vmx"
"$bin/brevaneSetup" report=last >"$work/report.txt" || { cat "$work/report.txt"; exit 1; }

# The job's own time, from its first to its last line in the worker's log.
stamp() { date -d "$(cut -c2-24 <<<"$1")" +%s.%3N; }
log=$work/log/brevaneWorker.log
first=$(grep -m1 'Starting Backup Job' "$log")
last=$(grep -m1 "Job for $machine/BenchVM.vmx Finished" "$log")
t_job=$(awk -v a="$(stamp "$first")" -v b="$(stamp "$last")" 'BEGIN { printf "%.3f", b - a }')

printf '\n%-44s %9s %10s\n' "" "seconds" "MiB/s"
printf '%-44s %9s %10s\n' "md5sum (read once, hash)" "$t_md5" "$(rate "$t_md5")"
printf '%-44s %9s %10s\n' "cp (read once, write)" "$t_cp" "$(rate "$t_cp")"
printf '%-44s %9s %10s\n' "brevaneWorker backup (hash, copy, check)" "$t_job" "$(rate "$t_job")"
