#!/usr/bin/env bash
# Builds the engine and its tests with ThreadSanitizer (without AddressSanitizer,
# which cannot share a process with it) in build/tsan and runs them. Any report
# fails the run. scripts/tsan.supp lists suppressions; each must say why it is a
# false report.
#   scripts/tsan.sh [ctest -R regex]      e.g. scripts/tsan.sh 'Concurrency|Transaction'
# JOBS sets the build and test parallelism (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build_dir=build/tsan
jobs=${JOBS:-$(nproc)}
flags="-fsanitize=thread -O1 -g -fno-omit-frame-pointer"
t0=$(date +%s)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQOB_SANITIZE=OFF \
      -DQOB_BUILD_TESTS=ON -DQOB_BUILD_EXAMPLES=OFF \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build_dir" -j "$jobs"
t1=$(date +%s)

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
status=0
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 1200 ${1:+-R "$1"} || status=$?
t2=$(date +%s)

echo "build wall time: $((t1 - t0)) s"
echo "test wall time:  $((t2 - t1)) s"
exit $status
