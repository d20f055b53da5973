# shellcheck shell=bash
# Sourced by the install checks: a check counter and the small predicates they share. The sourcing
# script sets $work (a temporary folder) first and ends with checks_summary.

passed=0
failed=0
# check NAME COMMAND...: one check; its output is shown only when it fails.
check()
{
  local name="$1"; shift
  if "$@" > "$work/check.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok    $name"
  else
    failed=$((failed + 1))
    echo "FAIL  $name"
    sed 's/^/      /' "$work/check.log" | head -n 30
  fi
}

lacks() { [ ! -e "$1" ] && [ ! -L "$1" ]; }
fails() { ! "$@"; }

# checks_summary WHAT: prints the counts and fails when a check failed.
checks_summary()
{
  echo
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
