#!/usr/bin/env bash
# Runs fuzz targets of a build made with -DVANDREL_FUZZ=ON, each for SECONDS, on the generated
# seeds and on the corpus that earlier runs left in BUILD_DIR/fuzz-runs/corpus/<target>.
# A crash, a sanitizer report, a timeout or an out-of-memory ends that target's run, the input that
# did it in BUILD_DIR/fuzz-runs/artifacts/<target>/; the other targets still run, and the script
# exits with status 1 at the end.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# Targets: convert convert_value_profile container mdf_reader xml rexp args passwords (all by
# default).
# FUZZ_SEED, when set, fixes libFuzzer's random seed, so a short run repeats the same inputs.
# FUZZ_TIMEOUT (seconds, 10 by default) is the time one input may take before it counts as a
# hang; raise it on a machine so loaded that a process can stall for seconds.
set -euo pipefail
build=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(convert convert_value_profile container mdf_reader xml rexp args passwords)

work=$build/fuzz-runs
mkdir -p "$work"
seeds=$(mktemp -d "$work/seeds.XXXXXX")  # one per run: several runs may go in parallel
trap 'rm -rf "$seeds"' EXIT
"$build/fuzz/fuzz_seeds" "$seeds"
status=0
for target in "${targets[@]}"; do
  binary=$target
  extra=()
  [ -z "${FUZZ_SEED:-}" ] || extra+=(-seed="$FUZZ_SEED")
  if [ "$target" = convert_value_profile ]; then
    binary=convert
    extra+=(-use_value_profile=1)
  fi
  mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
  log=$work/$target.log
  if "$build/fuzz/fuzz_$binary" "${extra[@]}" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-10}" \
      -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$work/artifacts/$target/" \
      "$work/corpus/$target" "$seeds/$binary" >"$log" 2>&1; then
    echo "fuzz $target: $(grep -E '^#[0-9]+.*DONE' "$log" | tail -n 1)"
  else
    echo "fuzz $target: FAILED (log: $log)"
    grep -E -A 40 '^==[0-9]+==ERROR|^SUMMARY|runtime error' "$log" | head -n 80 || tail -n 40 "$log"
    status=1
  fi
done
exit $status
