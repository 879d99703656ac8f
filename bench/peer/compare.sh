#!/usr/bin/env bash
# The project's solver step beside Blender's Mantaflow gas solver on the
# same cores, the two runs interleaved so that load changes hit both alike.
# Run by hand, not in CI (blender comes from `scripts/setup --peer`).
#
#   bench/peer/compare.sh [cores=4] [rounds=3] [resolutions="64 128"]
#
# Prints one line per run and, per resolution, the ratio of the medians:
# project step (BM_SolverStep, wall time) / Mantaflow frame (wall time).
# The project's side is a Release build without sanitizers (build/release).
set -euo pipefail

cores=${1:-4}
rounds=${2:-3}
resolutions=${3:-"64 128"}
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/release"

command -v blender >/dev/null || { echo "compare.sh: blender not found; install it with scripts/setup --peer" >&2; exit 1; }
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DFLAMELUX_BENCH=ON -DFLAMELUX_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_flamelux_simulator >/dev/null
bench=$(find "$build" -name bench_flamelux_simulator -type f -perm -u+x | head -n 1)

cpus="0-$((cores - 1))"
# llvmpipe would otherwise start a thread per online core, not per core given.
export LP_NUM_THREADS=$cores
gl=()
[ -n "${DISPLAY:-}" ] || gl=(xvfb-run -a -s "-screen 0 640x480x24")

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for res in $resolutions; do
  ours=() theirs=()
  for round in $(seq "$rounds"); do
    m=$(taskset -c "$cpus" blender -b -t "$cores" --factory-startup --python "$root/bench/peer/mantaflow_bake.py" \
          -- --res "$res" --frames 48 2>/dev/null | sed -n 's/^mantaflow .*wall_ms_per_frame=\([0-9.]*\).*/\1/p')
    p=$("${gl[@]}" taskset -c "$cpus" "$bench" --benchmark_filter="BM_SolverStep/$res/" --benchmark_format=csv \
          2>/dev/null | awk -F, '/^"BM_SolverStep/ { print $3 }')
    [ -n "$m" ] && [ -n "$p" ] || { echo "compare.sh: a run at $res printed no time (mantaflow '$m', project '$p')" >&2; exit 1; }
    echo "res=$res round=$round mantaflow_ms_per_frame=$m project_ms_per_step=$p"
    theirs+=("$m") ours+=("$p")
  done
  m=$(printf '%s\n' "${theirs[@]}" | median)
  p=$(printf '%s\n' "${ours[@]}" | median)
  awk -v r="$res" -v c="$cores" -v m="$m" -v p="$p" \
    'BEGIN { printf "res=%s cores=%s median mantaflow %.1f ms, project %.1f ms: ratio %.2f\n", r, c, m, p, p / m }'
done
