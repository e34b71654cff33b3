#!/usr/bin/env bash
# Builds the engine and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test. Then builds the Release library as scripts/example.sh does
# and runs the C API tests, the query test files and the example host against
# that build: hosts link the optimized library, and some faults show only there.
# Last, a host is built against the installed files (scripts/install-check.sh).
# Prints the build and test wall times at the end.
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

release_dir=build/release
cmake -S . -B "$release_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQOB_BUILD_TESTS=ON -DQOB_BUILD_EXAMPLES=ON >/dev/null
# The build stays warning-free: a warning printed here fails the run.
cmake --build "$release_dir" --target qobdb example_host test_shared_library test_allocation_failure test_driver test_queries 2>&1 |
    tee "$release_dir/build.log"
if grep -q "warning:" "$release_dir/build.log"; then
    echo "The Release build printed warnings (above)"
    status=1
fi
t3=$(date +%s)

# The programs run side by side; each prints its failures.
programs=(tests/driver/test_shared_library tests/driver/test_allocation_failure tests/test_driver tests/test_queries)
pids=()
for program in "${programs[@]}"; do
    "$release_dir/$program" --gtest_brief=1 >"$release_dir/${program##*/}.log" 2>&1 &
    pids+=($!)
done
exits=()
for i in "${!pids[@]}"; do
    exits[i]=0
    wait "${pids[$i]}" || exits[i]=$?
    if [ "${exits[i]}" -ne 0 ]; then
        status=1
    fi
done
for log in "$release_dir"/test_*.log; do
    echo "== Release: $(basename "$log" .log)"
    tail -n 40 "$log"
done
"$release_dir/examples/example_host" "$release_dir/example.qob" >/dev/null || status=1
# A host that cannot open its file is told why: the example prints the error's text.
failing_path=$release_dir/no-such-folder/example.qob
if "$release_dir/examples/example_host" "$failing_path" >/dev/null 2>"$release_dir/example_host_error.log"; then
    echo "example_host opened $failing_path"
    status=1
elif ! grep -Eq "^db_open failed \([0-9]+\): .*no-such-folder" "$release_dir/example_host_error.log"; then
    echo "example_host printed no error text for $failing_path:"
    cat "$release_dir/example_host_error.log"
    status=1
fi
bash scripts/install-check.sh "$release_dir" || status=1
t4=$(date +%s)

# The logs above show only their last lines: name every failed test of the Release programs last.
for i in "${!programs[@]}"; do
    name=${programs[$i]##*/}
    failed=$(sed -nE 's/^\[  FAILED  \] ([^ ,]+).*/\1/p' "$release_dir/$name.log" | grep -v '^[0-9]' | sort -u || true)
    if [ -n "$failed" ]; then
        echo "== Release $name failed:"
        echo "$failed" | sed 's/^/  /'
    elif [ "${exits[i]}" -ne 0 ]; then
        echo "== Release $name exited with status ${exits[i]} (see $release_dir/$name.log)"
    fi
done

echo "build wall time: $((t1 - t0)) s (sanitizers), $((t3 - t2)) s (Release)"
echo "test wall time:  $((t2 - t1)) s (sanitizers), $((t4 - t3)) s (Release)"
exit $status
