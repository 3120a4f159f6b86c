#!/bin/bash
# Converts one input with each converter, in turn and RUNS times, inside a cgroup-v1 memory
# cgroup of LIMIT bytes, with no folder for a temporary file (the benchmark's preload), while a
# process of its own writes and syncs a large file on the disk of the work folder, as a small
# container beside a busy disk does. Prints, per run, each converter's exit code (137: killed at
# the limit), whether its trace is the first converter's first whole trace, and the cgroup's peak
# usage, page cache included. Needs root and /sys/fs/cgroup/memory.
#
#   memory_cgroup_run.sh INPUT WORK_DIR RUNS LIMIT PRELOAD CONVERTER [CONVERTER...]
#
# e.g. memory_cgroup_run.sh build/bench/work/bench_vlsd-shuffled-dz_600000.mf4 /tmp/cg 10 64M \
#        build/bench/libno_temporary_files.so build/app/vandrel /path/to/baseline/vandrel
set -u
if [ $# -lt 6 ]; then
  sed -n '2,12p' "$0" >&2
  exit 2
fi
input=$1 work=$2 runs=$3 limit=$4 preload=$5
shift 5
cgroup=/sys/fs/cgroup/memory/vandrel-bench-$$
mkdir -p "$work" "$cgroup" || exit 1
echo "$limit" > "$cgroup/memory.limit_in_bytes" || exit 1
reference=$work/reference.trc
rm -f "$reference"
writer=
stop_writer() {
  if [ -n "$writer" ]; then
    kill -- "-$writer" 2>/dev/null
    wait "$writer" 2>/dev/null
    writer=
  fi
}
cleanup() {
  stop_writer
  rm -f "$work/disk-writer.bin"
  rmdir "$cgroup" 2>/dev/null
}
trap cleanup EXIT
echo "| run | converter | exit | trace | cgroup peak MiB |"
echo "|---|---|---|---|---|"
for run in $(seq 1 "$runs"); do
  for converter in "$@"; do
    out=$work/out
    rm -rf "$out"
    mkdir -p "$out"
    # The writer runs in a process group of its own, ended as a whole after the run.
    setsid bash -c "while true; do dd if=/dev/zero of='$work/disk-writer.bin' bs=1M count=1024 \
      conv=fsync status=none; done" &
    writer=$!
    sleep 1
    echo 0 > "$cgroup/memory.max_usage_in_bytes"
    bash -c "echo \$\$ > '$cgroup/cgroup.procs' && exec env LD_PRELOAD='$preload' '$converter' \
      --verbosity=0 -O '$out' '$input'" > /dev/null 2>&1
    code=$?
    stop_writer
    trace=$(find "$out" -name '*.trc' | head -n 1)
    verdict=none
    if [ "$code" = 0 ] && [ -n "$trace" ]; then
      [ -f "$reference" ] || cp "$trace" "$reference"
      if cmp -s "$trace" "$reference"; then verdict=identical; else verdict=DIFFERS; fi
    fi
    peak=$(($(cat "$cgroup/memory.max_usage_in_bytes") / 1048576))
    echo "| $run | $converter | $code | $verdict | $peak |"
  done
done
