#!/usr/bin/env bash
# Runs a Windows program under Wine: tests/wine/wine-run.sh PROGRAM.exe [ARGS...]
#
# Prefix: POCKETSFX_WINEPREFIX when set (scripts/test-all.sh removes it before a run, so every
# run starts from a fresh one). Otherwise one prefix per calling process: a ctest run (the parent
# of every test it starts) gets a fresh prefix that all of its tests share, and the prefixes of
# callers that have ended are removed by the next call. Parallel callers wait for the first to
# finish creating the prefix.
#
# Display: with DISPLAY set (for example under `xvfb-run -a`) windows go to that X server; without
# it the prefix uses Wine's null display driver, so windows, dialogs and messages still work but
# nothing is drawn anywhere. No Mono or Gecko prompts: there is no network to fetch them.
#
# Home: Wine writes menu entries, file associations and caches below HOME and the XDG folders
# (a shortcut in the Start menu becomes ~/.local/share/applications/wine/Programs/<App>.desktop).
# Every run gets a private HOME and XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME inside the
# prefix (removed with it), and Wine's menu builder is switched off; the caller's own
# WINEDLLOVERRIDES entries are kept, with this script's appended.
set -u
if [ $# -lt 1 ]; then
  echo "usage: $0 PROGRAM.exe [ARGS...]" >&2
  exit 2
fi

# Start time of process $1 (field 22 of /proc/PID/stat, which tells a reused pid apart); empty
# when the process does not exist.
start_time() {
  local fields
  fields=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  fields=${fields##*) }  # the fields after the command name, which may hold spaces
  # shellcheck disable=SC2086
  set -- $fields
  echo "${20}"
}

tmp=${TMPDIR:-/tmp}
owner=""
if [ -n "${POCKETSFX_WINEPREFIX:-}" ]; then
  prefix=$POCKETSFX_WINEPREFIX
else
  base="$tmp/pocketsfx-wine-$(id -u)-run"
  prefix="$base$PPID"
  owner="$PPID $(start_time "$PPID")"
  for old in "$base"*; do
    [ -d "$old" ] && [ "$old" != "$prefix" ] || continue
    old_pid="" old_start=""
    read -r old_pid old_start <"$old/.pocketsfx-owner" 2>/dev/null
    [ -n "$old_pid" ] && [ "$(start_time "$old_pid")" = "$old_start" ] && continue
    (
      flock -n 9 || exit 0  # still being set up or removed by someone else
      WINEPREFIX="$old" wineserver -k >/dev/null 2>&1
      rm -rf "$old"
      rm -f "$old.lock"
    ) 9>>"$old.lock"
  done
  for lock in "$base"*.lock; do  # locks whose prefix is gone and whose caller has ended
    [ -f "$lock" ] && [ ! -d "${lock%.lock}" ] || continue
    lock_pid=${lock#"$base"}
    lock_pid=${lock_pid%.lock}
    [ "$lock_pid" != "$PPID" ] && [ ! -d "/proc/$lock_pid" ] && rm -f "$lock"
  done
fi

export WINEPREFIX="$prefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}mscoree,mshtml=;winemenubuilder.exe=d"
home="$prefix/.pocketsfx-home"
export HOME="$home"
export XDG_DATA_HOME="$home/.local/share"
export XDG_CONFIG_HOME="$home/.config"
export XDG_CACHE_HOME="$home/.cache"
if [ -n "${DISPLAY:-}" ]; then driver=x11; else driver=null; fi

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  # A prefix left by an ended process whose pid has come round again is not this caller's.
  if [ -n "$owner" ] && [ -d "$prefix" ] && [ "$(cat "$prefix/.pocketsfx-owner" 2>/dev/null)" != "$owner" ]; then
    wineserver -k >/dev/null 2>&1
    rm -f "$prefix/.pocketsfx-ready"
  fi
  if [ ! -f "$prefix/.pocketsfx-ready" ]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    if [ -n "$owner" ]; then echo "$owner" >"$prefix/.pocketsfx-owner"; fi
    mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    if [ ! -d "$prefix/drive_c" ]; then
      echo "wine-run.sh: could not create the Wine prefix $prefix" >&2
      exit 1
    fi
    touch "$prefix/.pocketsfx-ready"
  fi
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  # The display driver is chosen when Wine's desktop starts: change it only between sessions.
  if [ "$(cat "$prefix/.pocketsfx-driver" 2>/dev/null)" != "$driver" ]; then
    wineserver -w
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$driver" /f >/dev/null 2>&1
    wineserver -w
    echo "$driver" >"$prefix/.pocketsfx-driver"
  fi
) 9>"$prefix.lock" || exit 1
exec wine "$@"
