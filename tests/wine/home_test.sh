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
. "$here/test_lib.sh"
tests=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/pocketsfx-home-XXXXXX") || exit 1
home=$work/home
mkdir "$home" || exit 1
use_own_prefix "$work"
cleanup() {
  drop_own_prefix
  rm -rf "$work"
}
trap cleanup EXIT

run_one_test "$work/test.log" StubE2E.InstallsIntoProgramFilesAndEndsWithOne \
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME="$home" \
  "$here/wine-run.sh" "$tests" || exit 1
# What Wine starts in the background for a new shortcut (its menu builder) has had time to write.
sleep 2
written=$(find "$home" -mindepth 1 | head -n 20)
if [ -n "$written" ]; then
  echo "home_test.sh: the Wine run wrote into HOME:" >&2
  echo "$written" >&2
  exit 1
fi
echo "home_test.sh: nothing written into HOME"
