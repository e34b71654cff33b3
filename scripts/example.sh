#!/usr/bin/env bash
# Builds the shared library and the C example host in Release and runs the host.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build_dir=build/release
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQOB_BUILD_TESTS=OFF -DQOB_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$build_dir"

"$build_dir/examples/example_host" "${1:-$build_dir/example.qob}"
