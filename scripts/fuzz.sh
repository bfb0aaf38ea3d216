#!/usr/bin/env bash
# Runs every fuzz target longer than CI does: SECONDS per target (default 600),
# all targets side by side. Needs a configured and built tree in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
cmake --build build --target fuzz_targets arm64
pids=()
targets=(format cmdline video event_size modcheck road)
for t in "${targets[@]}"; do
  dict=tests/fuzz/fuzz_${t}.dict
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
  [ -f "$dict" ] && args+=(-dict="$dict")
  mkdir -p build/fuzz-artifacts/"$t"
  if [ "$t" = modcheck ]; then
    # Seeded with the build's module files; new inputs go to its own corpus.
    mkdir -p build/fuzz-artifacts/modcheck/corpus
    seeds=$(ls build/out/modules/*.ko build/arm64/tests/arm64/modules/ko/*.ko | paste -sd, -)
    args+=(-seed_inputs="$seeds" build/fuzz-artifacts/modcheck/corpus)
  elif [ "$t" = road ]; then
    # Seeded with the road tests' firmwares; new inputs go to its own corpus.
    mkdir -p build/fuzz-artifacts/road/corpus
    args+=(-seed_inputs="$(ls tests/fuzz/road_seeds/* | paste -sd, -)" build/fuzz-artifacts/road/corpus)
  fi
  build/out/fuzz/fuzz_"$t" "${args[@]}" -artifact_prefix=build/fuzz-artifacts/"$t"/ \
    >build/fuzz-artifacts/"$t".log 2>&1 &
  pids+=($!)
done
# The host stand-in's own driver (arm64, under qemu-aarch64): load to unload.
mkdir -p build/fuzz-artifacts/host_load
qemu-aarch64 build/out/fuzz/fuzz_host_load --seed "$RANDOM" --seconds "$seconds" \
  --dtb build/arm64/tests/arm64/modules/fixture.dtb --artifacts build/fuzz-artifacts/host_load \
  build/out/modules build/arm64/tests/arm64/modules/ko >build/fuzz-artifacts/host_load.log 2>&1 &
pids+=($!)
status=0
for i in "${!pids[@]}"; do wait "${pids[$i]}" || status=1; done
for t in "${targets[@]}"; do
  echo "fuzz_$t: $(grep -E 'stat::number_of_executed_units' build/fuzz-artifacts/$t.log || echo 'no stats')"
done
grep -E '^fuzz_modcheck: .* distinct refusals' build/fuzz-artifacts/modcheck.log || true
grep -E '^fuzz_host_load: .* inputs from' build/fuzz-artifacts/host_load.log || echo "fuzz_host_load: no stats"
exit $status
