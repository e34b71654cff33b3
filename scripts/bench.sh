#!/usr/bin/env bash
# Builds the benchmarks in Release mode and runs them. Arguments go to the
# benchmark program (e.g. --benchmark_filter=IntegerKeys).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build_dir=build/bench
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQOB_BUILD_BENCH=ON -DQOB_BUILD_TESTS=OFF -DQOB_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build_dir" --target qob_bench
"$build_dir/bench/qob_bench" "$@"
