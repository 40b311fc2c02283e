#!/usr/bin/env bash
# A Wine run leaves the user's home alone: tests/wine/home_test.sh STUB_E2E_TESTS.exe
#
# Runs the end-to-end installation of the real stub (which makes a Start-menu shortcut, and so,
# with Wine's menu builder, a .desktop file below the XDG data folder) through wine-run.sh with
# HOME pointing at a fresh, empty folder and no XDG variables, as a user's shell would start it.
# Fails when the installation fails or does not run (a filter that matches no test, a test that
# skips), or when anything appears in that folder.
set -u
if [ $# -ne 1 ]; then
  echo "usage: $0 STUB_E2E_TESTS.exe" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
tests=$1
tmp=${TMPDIR:-/tmp}
home=$(mktemp -d "$tmp/pocketsfx-home-XXXXXX") || exit 1
log=$(mktemp "$tmp/pocketsfx-home-log-XXXXXX") || exit 1
own_prefix=""
if [ -z "${POCKETSFX_WINEPREFIX:-}" ]; then
  # A prefix of this test's own, removed afterwards.
  own_prefix=$(mktemp -d "$tmp/pocketsfx-home-prefix-XXXXXX") || exit 1
  export POCKETSFX_WINEPREFIX="$own_prefix/wine"
fi
cleanup() {
  if [ -n "$own_prefix" ]; then
    WINEPREFIX="$POCKETSFX_WINEPREFIX" wineserver -k >/dev/null 2>&1
    rm -rf "$own_prefix" "$POCKETSFX_WINEPREFIX.lock"
  fi
  rm -rf "$home" "$log"
}
trap cleanup EXIT

readonly test_name=StubE2E.InstallsIntoProgramFilesAndEndsWithOne
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME="$home" \
  "$here/wine-run.sh" "$tests" --gtest_filter="$test_name" > "$log" 2>&1
status=$?
cat "$log"
if [ $status -ne 0 ]; then
  echo "home_test.sh: the installation under Wine failed ($status)" >&2
  exit 1
fi
# googletest's line for a test that ran to its end and passed ("[       OK ] NAME (N ms)").
if ! grep -qE "^\[ +OK \] $test_name( |\r?$)" "$log"; then
  echo "home_test.sh: $test_name did not run and pass (skipped, or not found)" >&2
  exit 1
fi
# What Wine starts in the background for a new shortcut (its menu builder) has had time to write.
sleep 2
written=$(find "$home" -mindepth 1 | head -n 20)
if [ -n "$written" ]; then
  echo "home_test.sh: the Wine run wrote into HOME:" >&2
  echo "$written" >&2
  exit 1
fi
echo "home_test.sh: nothing written into HOME"
