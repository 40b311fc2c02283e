#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix. The prefix is made once per
# test run (scripts/test-all.sh removes it first, so every run starts from a fresh one); parallel
# callers wait for the first to finish creating it. No Mono or Gecko prompts: there is no network.
set -u
prefix=${POCKETSFX_WINEPREFIX:-${TMPDIR:-/tmp}/pocketsfx-wineprefix-$(id -u)}
export WINEPREFIX="$prefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.pocketsfx-ready" ]; then
    rm -rf "$prefix"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$prefix/.pocketsfx-ready"
  fi
) 9>"$prefix.lock"
exec wine "$@"
