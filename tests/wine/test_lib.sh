# shellcheck shell=bash
# Shared by the Wine test scripts here, which source it after `set -u`. Messages name the script
# that sourced it.
me=$(basename "$0")

# A Wine prefix of the script's own at $1/wine, unless POCKETSFX_WINEPREFIX names one already;
# drop_own_prefix then ends its wineserver and removes it with its lock file.
own_prefix=0
use_own_prefix() {
  if [ -z "${POCKETSFX_WINEPREFIX:-}" ]; then
    own_prefix=1
    export POCKETSFX_WINEPREFIX="$1/wine"
  fi
}
drop_own_prefix() {
  if [ "$own_prefix" = 1 ]; then
    WINEPREFIX="$POCKETSFX_WINEPREFIX" wineserver -k >/dev/null 2>&1
    rm -rf "$POCKETSFX_WINEPREFIX" "$POCKETSFX_WINEPREFIX.lock"
  fi
}

# run_one_test LOG TEST COMMAND...: runs COMMAND (a googletest program, with what goes before it)
# with --gtest_filter=TEST, its output into LOG and then to standard output. Returns 0 only when
# the command ended with status 0 and TEST ran to its end and passed: a test that skipped, or a
# filter that matched no test, returns 1, as a failed run does, with the reason on standard error.
run_one_test() {
  local log=$1 test_name=$2 status
  shift 2
  "$@" --gtest_filter="$test_name" > "$log" 2>&1
  status=$?
  cat "$log"
  if [ $status -ne 0 ]; then
    echo "$me: the installation under Wine failed ($status)" >&2
    return 1
  fi
  # googletest's line for a test that ran to its end and passed ("[       OK ] NAME (N ms)").
  if ! grep -qE "^\[ +OK \] $test_name( |\r?$)" "$log"; then
    echo "$me: $test_name did not run and pass (skipped, or not found)" >&2
    return 1
  fi
}
