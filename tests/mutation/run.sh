#!/usr/bin/env bash
# Measures how strong the test suite is by seeding faults and watching whether it notices them.
#
# Each file in tests/mutation/faults/ is a small patch that plants one plausible slip in the
# plug-in's sources (a rate, an index, a sign, a skipped field, a swapped order); faults.tsv says
# what each one is and where. For every fault this script:
#
#   1. applies the patch to a scratch copy of the working tree (never to the tree itself),
#   2. rebuilds the copy incrementally (Release, Ninja, ccache when installed),
#   3. runs the release test suite in an X server, the way scripts/test.sh does,
#   4. takes the patch out again and checks that the copy is back to the unmutated sources,
#
# and prints one line per fault:
#
#   caught        NN-name  (first failing tests: A, B, C)
#   survived      NN-name
#   build-failed  NN-name
#   not-applied   NN-name   (the sources moved on and the patch no longer fits)
#   timed-out     NN-name   (the whole run took longer than its limit: look at its log)
#
# A fault that survives needs a test, or a written reason why no test can see it. A fault that
# does not build, or no longer applies, is a defect of the fault itself: fix the patch. (Each
# test has its own 600 s limit, so a fault that makes a test hang is caught by that test.)
#
# Before the faults, the unmutated copy is built and its suite run once; if that is not green,
# nothing can be measured and the script stops. At the end it prints a summary line
#
#   mutation: 38 caught, 2 survived, 0 build-failed of 40 seeded (date, commit)
#
# writes one row per fault to <dir>/results.tsv (the full build and test logs are in <dir>/logs/)
# and exits 0 only if every fault was caught.
#
# It builds and runs the whole suite once per fault, which takes hours on two cores: far too slow
# for the test command. Run it by hand before a release, or name a few faults to check one area.
#
# Environment:
#   FERROWAVE_MUTATION_DIR      working folder (default: build-mutation/ in the repository, which
#                               git ignores); the copy is <dir>/src, its build <dir>/src/build
#   FERROWAVE_MUTATION_TIMEOUT  seconds one run of the suite may take in all (default: three
#                               times the unmutated run, at least 1800)
set -euo pipefail

usage()
{
    cat <<'EOF'
usage: tests/mutation/run.sh [--help] [FAULT...]

Applies each seeded fault of tests/mutation/faults/ in turn to a scratch copy of the working
tree, rebuilds it and runs the release test suite, and reports whether the suite caught it.
Without arguments every fault runs; a FAULT is a patch's name or its number prefix
(e.g. "07" or "07-host-bypass-ignored"). Exits 0 only if every fault that ran was caught.

Slow (one build and one full suite run per fault): run it by hand before a release.

Environment: FERROWAVE_MUTATION_DIR (default build-mutation/ in the repository),
             FERROWAVE_MUTATION_TIMEOUT (seconds per suite run; default three times the
             unmutated run, at least 1800).
EOF
}

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
faults_dir="$repo/tests/mutation/faults"

requested=()
for argument in "$@"; do
    case "$argument" in
        -h|--help) usage; exit 0 ;;
        -*) echo "run.sh: unknown option $argument (try --help)" >&2; exit 2 ;;
        *) requested+=("$argument") ;;
    esac
done

# The faults to run, in order of their numbers.
patches=()
if [ "${#requested[@]}" -eq 0 ]; then
    for patch in "$faults_dir"/*.patch; do
        [ -e "$patch" ] && patches+=("$patch")
    done
else
    for name in "${requested[@]}"; do
        name="${name%.patch}"
        name="${name##*/}"
        matches=("$faults_dir/$name".patch "$faults_dir/$name"-*.patch)
        found=""
        for candidate in "${matches[@]}"; do
            [ -e "$candidate" ] && { found="$candidate"; break; }
        done
        if [ -z "$found" ]; then
            echo "run.sh: no fault named $name in $faults_dir" >&2
            exit 2
        fi
        patches+=("$found")
    done
fi
if [ "${#patches[@]}" -eq 0 ]; then
    echo "run.sh: no faults in $faults_dir" >&2
    exit 2
fi

work_dir="${FERROWAVE_MUTATION_DIR:-$repo/build-mutation}"
mkdir -p "$work_dir"
work_dir="$(cd "$work_dir" && pwd)"
copy="$work_dir/src"
build="$copy/build"
logs="$work_dir/logs"
pristine="$work_dir/pristine"
# The unmutated run gets two hours at most; the faults' runs a limit from its duration.
suite_limit="${FERROWAVE_MUTATION_TIMEOUT:-7200}"

# A working folder inside the repository must be one git ignores, or the copy would copy itself.
case "$work_dir/" in
    "$repo"/*)
        if ! git -C "$repo" check-ignore -q "$work_dir"; then
            echo "run.sh: $work_dir is inside the repository but not ignored by git; choose another FERROWAVE_MUTATION_DIR" >&2
            exit 2
        fi ;;
esac

for tool in git cmake ninja ctest xvfb-run patch timeout cmp; do
    command -v "$tool" > /dev/null || { echo "run.sh: $tool is missing" >&2; exit 2; }
done

mkdir -p "$copy" "$logs"

#==============================================================================
# The copy: every file git would see in the working tree (tracked, and untracked but not
# ignored), with the working tree's current contents. Only files that differ are written, so
# the build after a refresh recompiles only what changed; files gone from the tree leave the copy.
sync_copy()
{
    local listing="$work_dir/files.txt" present="$work_dir/present.txt"
    git -C "$repo" ls-files -z --cached --others --exclude-standard \
        | while IFS= read -r -d '' file; do
              if [ -f "$repo/$file" ]; then printf '%s\n' "$file"; fi
          done | LC_ALL=C sort > "$listing"

    while IFS= read -r file; do
        if ! cmp -s "$repo/$file" "$copy/$file"; then
            mkdir -p "$(dirname "$copy/$file")"
            rm -f "$copy/$file"
            cp -P "$repo/$file" "$copy/$file"
        fi
    done < "$listing"

    (cd "$copy" && find . -path ./build -prune -o \( -type f -o -type l \) -print | sed 's|^\./||' | LC_ALL=C sort) > "$present"
    LC_ALL=C comm -13 "$listing" "$present" | while IFS= read -r extra; do
        rm -f "$copy/$extra"
    done
    rm -f "$listing" "$present"
}

# The files a patch changes (its "+++ b/..." lines).
patched_files()
{
    sed -n 's|^+++ b/\([^[:space:]]*\).*|\1|p' "$1"
}

# The suite runs in the background (timeout gives it a process group of its own, which a Ctrl-C
# at the terminal does not reach), and the script waits for it, so an interruption stops it too.
suite_pid=""

# Puts back the unmutated version of every file the current fault touched.
applied_files=()
restore_pristine()
{
    local file
    for file in "${applied_files[@]}"; do
        if ! cmp -s "$pristine/$file" "$copy/$file"; then
            cp "$pristine/$file" "$copy/$file"
        fi
    done
}

# Runs from the EXIT trap (shellcheck cannot see that call).
# shellcheck disable=SC2317
on_exit()
{
    if [ -n "$suite_pid" ] && kill -0 "$suite_pid" 2> /dev/null; then
        kill -TERM "$suite_pid" 2> /dev/null || true
        wait "$suite_pid" 2> /dev/null || true
    fi
    if [ "${#applied_files[@]}" -gt 0 ]; then
        echo "run.sh: interrupted; putting back the unmutated sources in $copy" >&2
        restore_pristine
    fi
}
trap on_exit EXIT
trap 'exit 130' INT TERM

# Runs the release suite; writes the failing tests' names, one a line, to $2. Returns ctest's
# status (124 or 137 when the overall time limit cut the run off).
run_suite()
{
    local log="$1" failed="$2" status=0
    timeout --kill-after=60 "$suite_limit" \
        xvfb-run -a -s "-screen 0 1280x800x24" \
        ctest --test-dir "$build" --output-on-failure --no-tests=error -j 2 --timeout 600 \
        > "$log" 2>&1 < /dev/null &
    suite_pid=$!
    wait "$suite_pid" || status=$?
    suite_pid=""
    # ctest ends with "The following tests FAILED:" and lines like "	 12 - Suite.Name (Failed)".
    awk '/The following tests FAILED:/ { listing = 1; next }
         listing && /^[[:space:]]+[0-9]+ - / {
             sub (/^[[:space:]]+[0-9]+ - /, ""); sub (/ \([^)]*\)[[:space:]]*$/, ""); print; next }
         listing { listing = 0 }' "$log" > "$failed"
    return "$status"
}

# "A, B, C" from the first three lines of a file (and how many more there are).
first_tests()
{
    local count list
    count="$(wc -l < "$1")"
    list="$(head -n 3 "$1" | paste -sd, - | sed 's/,/, /g')"
    if [ "$count" -gt 3 ]; then
        list="$list and $((count - 3)) more"
    fi
    printf '%s' "$list"
}

#==============================================================================
export CCACHE_BASEDIR="$copy"

echo "== copying the working tree to $copy"
sync_copy

echo "== configuring and building the unmutated copy (Release)"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$copy" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > "$logs/configure.log" 2>&1 \
        || { cat "$logs/configure.log"; echo "run.sh: configuring the copy failed" >&2; exit 1; }
fi
cmake --build "$build" > "$logs/baseline.build.log" 2>&1 \
    || { tail -n 50 "$logs/baseline.build.log"; echo "run.sh: the unmutated copy does not build (log: $logs/baseline.build.log)" >&2; exit 1; }

echo "== running the suite on the unmutated copy"
baseline_status=0
baseline_started=$SECONDS
run_suite "$logs/baseline.test.log" "$logs/baseline.failed" || baseline_status=$?
baseline_seconds=$((SECONDS - baseline_started))
if [ "$baseline_status" -ne 0 ]; then
    echo "run.sh: the suite is not green without any fault (status $baseline_status); nothing can be measured." >&2
    [ -s "$logs/baseline.failed" ] && { echo "failing tests:" >&2; sed 's/^/  /' "$logs/baseline.failed" >&2; }
    echo "log: $logs/baseline.test.log" >&2
    exit 1
fi
if [ -z "${FERROWAVE_MUTATION_TIMEOUT:-}" ]; then
    suite_limit=$((3 * baseline_seconds))
    [ "$suite_limit" -lt 1800 ] && suite_limit=1800
fi
echo "green in ${baseline_seconds} s; each fault's run may take up to ${suite_limit} s"

#==============================================================================
echo "== ${#patches[@]} fault(s)"
results="$work_dir/results.tsv"
printf 'fault\toutcome\tfailing_tests\tseconds\tfailing_test_names\n' > "$results"
caught=0 survived=0 build_failed=0 not_applied=0 timed_out=0

for patch in "${patches[@]}"; do
    name="$(basename "$patch" .patch)"
    started=$SECONDS
    failed="$logs/$name.failed"
    : > "$failed"

    # Keep the unmutated files, so the copy can be put back exactly whatever the patch does.
    mapfile -t applied_files < <(patched_files "$patch")
    rm -rf "$pristine"
    for file in "${applied_files[@]}"; do
        mkdir -p "$(dirname "$pristine/$file")"
        cp "$copy/$file" "$pristine/$file"
    done

    outcome=""
    detail=""
    patch_options=(-d "$copy" -p1 --batch --forward --no-backup-if-mismatch --reject-file=- --silent)
    if ! patch "${patch_options[@]}" --dry-run < "$patch" > "$logs/$name.patch.log" 2>&1 \
       || ! patch "${patch_options[@]}" < "$patch" >> "$logs/$name.patch.log" 2>&1; then
        outcome="not-applied"
        not_applied=$((not_applied + 1))
    elif ! cmake --build "$build" > "$logs/$name.build.log" 2>&1; then
        outcome="build-failed"
        build_failed=$((build_failed + 1))
    else
        status=0
        run_suite "$logs/$name.test.log" "$failed" || status=$?
        if [ "$status" -eq 0 ]; then
            outcome="survived"
            survived=$((survived + 1))
        elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
            # Slow or stuck, which the tests' own limits did not turn into a failure: undecided.
            outcome="timed-out"
            timed_out=$((timed_out + 1))
            detail="  (after ${suite_limit} s; log: $logs/$name.test.log)"
        else
            outcome="caught"
            caught=$((caught + 1))
            if [ -s "$failed" ]; then
                detail="  (first failing tests: $(first_tests "$failed"))"
            else
                detail="  (ctest failed with status $status without naming a test; see $logs/$name.test.log)"
            fi
        fi
    fi

    # Take the fault out again: reverse the patch, then make sure every file it touched is
    # byte for byte the unmutated one (and put that back if the reversal left anything behind).
    if [ "$outcome" != "not-applied" ]; then
        patch -d "$copy" -p1 -R --batch --no-backup-if-mismatch --reject-file=- --silent < "$patch" >> "$logs/$name.patch.log" 2>&1 \
            || echo "run.sh: reversing $name failed; putting the kept files back" >> "$logs/$name.patch.log"
    fi
    restore_pristine
    for file in "${applied_files[@]}"; do
        if ! cmp -s "$pristine/$file" "$copy/$file"; then
            echo "run.sh: could not put back $file in $copy after $name" >&2
            exit 1
        fi
    done
    applied_files=()

    printf '%-13s %s%s\n' "$outcome" "$name" "$detail"
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$outcome" "$(wc -l < "$failed")" "$((SECONDS - started))" \
        "$(paste -sd, - < "$failed")" >> "$results"
done
rm -rf "$pristine"

#==============================================================================
commit="$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)"
if [ -n "$(git -C "$repo" status --porcelain 2>/dev/null)" ]; then
    commit="$commit with local changes"
fi
seeded=${#patches[@]}
others=""
[ "$not_applied" -gt 0 ] && others="$others, $not_applied not applied"
[ "$timed_out" -gt 0 ] && others="$others, $timed_out timed out"
echo "mutation: $caught caught, $survived survived, $build_failed build-failed$others of $seeded seeded ($(date -u '+%Y-%m-%d %H:%M UTC'), $commit)"
echo "results: $results (logs in $logs)"

if [ "$caught" -eq "$seeded" ]; then
    exit 0
fi
exit 1
