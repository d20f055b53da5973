#!/usr/bin/env bash
# Builds everything that is missing and runs the whole test suite: the unit and host tests of the
# release build, then the library's tests under AddressSanitizer with UndefinedBehaviorSanitizer,
# and its threading tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# Lets ccache reuse objects between checkouts of the project in different folders.
export CCACHE_BASEDIR="$PWD"

build_dir="${FERROWAVE_BUILD_DIR:-build}"

echo "== release build: unit tests and the hosted VST3 and LV2"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j 2

echo "== AddressSanitizer and UndefinedBehaviorSanitizer: the library and its tests"
cmake -S . -B "$build_dir-asan" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROWAVE_SANITIZE=address
cmake --build "$build_dir-asan" --target FerrowaveTests
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$build_dir-asan" --output-on-failure --no-tests=error -j 2

echo "== ThreadSanitizer: the tests that change parameters from other threads while blocks run"
cmake -S . -B "$build_dir-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROWAVE_SANITIZE=thread
cmake --build "$build_dir-tsan" --target FerrowaveTests
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan-suppressions.txt" \
    ctest --test-dir "$build_dir-tsan" --output-on-failure --no-tests=error -j 2 -R 'Hammered|Threads'
