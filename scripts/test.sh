#!/usr/bin/env bash
# Builds everything that is missing and runs the whole test suite: the unit and host tests of the
# release build, the main job, the install checks, the Windows build's tests and installer under
# Wine, then the library's tests under AddressSanitizer with UndefinedBehaviorSanitizer, its
# threading tests under ThreadSanitizer, and two one-minute libFuzzer campaigns.
set -euo pipefail
cd "$(dirname "$0")/.."

# Everything the whole run needs, the Windows build's packages too, is checked before anything
# is built, so a machine that lacks something stops here with one message naming it all.
bash scripts/setup.sh --windows

# Lets ccache reuse objects between checkouts of the project in different folders.
export CCACHE_BASEDIR="$PWD"

build_dir="${FERROWAVE_BUILD_DIR:-build}"
# In CI a warning in the project's own sources fails the build.
werror="-DFERROWAVE_WERROR=$([ -n "${CI:-}" ] && echo ON || echo OFF)"

# Each part says how long the one before it took, and the run ends with the total, so the time a
# change costs shows in every log.
part_started=""
part_took()
{
  [ -z "$part_started" ] || echo "   (took $(( (SECONDS - part_started) / 60 )) min $(( (SECONDS - part_started) % 60 )) s)"
}
part()
{
  part_took
  part_started=$SECONDS
  echo "== $1"
}

part "release build: unit tests, the real-time safety test, and the hosted VST3 and LV2 (in an X server, Xvfb)"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$werror"
cmake --build "$build_dir"
xvfb-run -a -s "-screen 0 1280x800x24" ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j 2

part "the main job leaves the work tree as it found it"
before_main_job="$(git status --porcelain 2>/dev/null || true)"
FERROWAVE_BUILD_DIR="$build_dir" bash scripts/run.sh > "$build_dir/main-job.log" 2>&1 || { cat "$build_dir/main-job.log"; exit 1; }
after_main_job="$(git status --porcelain 2>/dev/null || true)"
if [ "$before_main_job" != "$after_main_job" ]; then
  echo "the main job changed the work tree:" >&2
  diff <(echo "$before_main_job") <(echo "$after_main_job") >&2 || true
  exit 1
fi
echo "work tree unchanged by the main job"
# The README's pictures must be what the main job draws today, up to rendering noise
# (./scripts/run.sh --update-docs refreshes them).
"$build_dir/tools/ferrowave-demo" --compare-pictures docs "$build_dir/pictures"

part "install for a user and for the system, uninstall, and the Debian package"
bash tests/install/check-install.sh "$build_dir"

part "Debian's source packages are found whatever form apt's sources take; the libraries' cache"
bash tests/setup/check-debian-sources.sh

part "Windows x64: cross-built with MinGW-w64; its unit, tool and host tests and its installer under Wine"
FERROWAVE_WINDOWS_BUILD_DIR="$build_dir-windows" FERROWAVE_WERROR="$([ -n "${CI:-}" ] && echo ON || echo OFF)" \
    bash scripts/build-windows.sh --linux-build "$build_dir"
xvfb-run -a -s "-screen 0 1280x800x24" ctest --test-dir "$build_dir-windows" --output-on-failure --no-tests=error -j 2
bash tests/windows/check-installer.sh "$build_dir-windows"

part "AddressSanitizer and UndefinedBehaviorSanitizer: the library and its tests"
cmake -S . -B "$build_dir-asan" -G Ninja -DCMAKE_BUILD_TYPE=Release "$werror" -DFERROWAVE_SANITIZE=address
cmake --build "$build_dir-asan" --target FerrowaveTests
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$build_dir-asan" --output-on-failure --no-tests=error -j 2

part "ThreadSanitizer: the tests that change parameters from other threads while blocks run"
cmake -S . -B "$build_dir-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Release "$werror" -DFERROWAVE_SANITIZE=thread
cmake --build "$build_dir-tsan" --target FerrowaveTests
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan-suppressions.txt" \
    ctest --test-dir "$build_dir-tsan" --output-on-failure --no-tests=error -j 2 -R 'Hammered|Threads'

part "libFuzzer: random, truncated and mutated saved states, then arbitrary settings, block lengths and samples, about a minute each"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Release "$werror" -DFERROWAVE_SANITIZE=fuzzer
cmake --build "$build_dir-fuzz" --target ferrowave-state-fuzzer ferrowave-processor-fuzzer
rm -rf "$build_dir-fuzz/corpus" && mkdir -p "$build_dir-fuzz/corpus"
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build_dir-fuzz/tests/fuzz/ferrowave-state-fuzzer" -max_total_time=60 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build_dir-fuzz/" "$build_dir-fuzz/corpus" tests/fuzz/corpus 2>&1 \
    | grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|RELOAD)'
rm -rf "$build_dir-fuzz/processor-corpus" && mkdir -p "$build_dir-fuzz/processor-corpus"
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build_dir-fuzz/tests/fuzz/ferrowave-processor-fuzzer" -max_total_time=60 -timeout=10 -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="$build_dir-fuzz/processor-" "$build_dir-fuzz/processor-corpus" 2>&1 \
    | grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|RELOAD)'

part_took
echo "the whole test command took $(( SECONDS / 60 )) min $(( SECONDS % 60 )) s"
