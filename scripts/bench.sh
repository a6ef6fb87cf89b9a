#!/usr/bin/env bash
# Builds the benchmarks with optimisation and runs each of them (or those named).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF -DORVANE_BENCHMARKS=ON
cmake --build "$build" -j "$(nproc)"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for b in "$build"/benchmarks/bench_*; do names+=("$(basename "$b" | sed 's/^bench_//')"); done
fi
for n in "${names[@]}"; do
  echo "== $n"
  "$build/benchmarks/bench_$n" --benchmark_min_time=0.2
done
