#!/usr/bin/env bash
# Builds the engine and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test. Prints the build and test wall times at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build_dir=build/test
t0=$(date +%s)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQOB_SANITIZE=ON \
      -DQOB_BUILD_TESTS=ON -DQOB_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$build_dir"
t1=$(date +%s)

status=0
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure --timeout 600 || status=$?
t2=$(date +%s)

echo "build wall time: $((t1 - t0)) s"
echo "test wall time:  $((t2 - t1)) s"
exit $status
