#!/usr/bin/env bash
# The real stub on a full storage: tests/wine/full_storage_test.sh POCKETSFX STUB DRIVER APP
#
# POCKETSFX is the host build's tool, STUB the desktop stub (pocketsfx-stub.exe), DRIVER the
# preview driver (pocketsfx-preview-driver.exe), APP a Windows program that stands in for the
# installed application (tests/apps/e2e_app.exe). Needs Wine, bwrap and a display (xvfb-run -a).
#
# `pocketsfx pack --store --stub STUB` makes an installer of 24 incompressible files of 8 KiB
# (stored, so each file is 8 KiB on the storage too) and the application. Then, once for each
# room in ROOMS (KiB; default from almost nothing fitting to everything), the Wine prefix's
# program-files folder is a file system of that size (a tmpfs that bwrap mounts in a mount
# namespace of its own, with Wine's server started inside it) and the driver presses Install,
# answers the outcome message box and presses Cancel when the dialog stayed open. What the
# installation left is read inside the same namespace, before the file system goes.
#
# At every room: either the installer ended with 1 and every file of the package is whole, or its
# message was ExtractionError with a number and it ended as a failed installation does (Cancel:
# 2, no registry value, no shortcut); in both cases no file is left that is not whole. The largest
# room must hold everything and end with 1, so that the test also sees the installation succeed.
# Last, the files get the largest room and the Start menu's programs folder is a full file system:
# the outcome must name the shortcut as the failed step (CreateShortcut, 112), and no shortcut
# file be left. Prints one line per room and exits 1 when a room breaks the rule.
set -u
if [ $# -ne 4 ]; then
  echo "usage: $0 POCKETSFX STUB DRIVER APP" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/test_lib.sh"
tool=$1 stub=$2 driver=$3 app=$4
rooms=${ROOMS:-8 48 96 128 160 200 320}
for program in wine wineserver bwrap; do
  if ! command -v "$program" >/dev/null; then
    echo "$me: $program is not installed" >&2
    exit 1
  fi
done
for file in "$tool" "$stub" "$driver" "$app"; do
  if [ ! -f "$file" ]; then
    echo "$me: $file does not exist" >&2
    exit 1
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/pocketsfx-fullstorage-XXXXXX") || exit 1
use_own_prefix "$work"
cleanup() {
  drop_own_prefix
  rm -rf "$work"
}
trap cleanup EXIT

# --- the package ---
name=Fill
mkdir -p "$work/app" || exit 1
for i in $(seq -w 1 24); do
  head -c 8192 /dev/urandom >"$work/app/data$i.bin" || exit 1
done
cp "$app" "$work/app/$name.exe" || exit 1
"$tool" template -o "$work/setup.ini" "$name" >/dev/null || exit 1
sed -i "s/^AppShortName=.*/AppShortName=$name/" "$work/setup.ini"
extraction_error=$(sed -n 's/^ExtractionError=//p' "$work/setup.ini" | tr -d '\r')
installer="$work/${name}Setup.exe"
"$tool" pack --store --stub "$stub" --setup "$work/setup.ini" -o "$installer" "$work/app" \
  >/dev/null || exit 1
(cd "$work/app" && sha256sum -- *) | sort -k2 >"$work/expected.sums"
files=$(wc -l <"$work/expected.sums")

# --- the Wine prefix, made once; its server ends before each sandbox starts its own ---
"$here/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1
WINEPREFIX="$POCKETSFX_WINEPREFIX" wineserver -k >/dev/null 2>&1
WINEPREFIX="$POCKETSFX_WINEPREFIX" wineserver -w >/dev/null 2>&1
drive_c="$POCKETSFX_WINEPREFIX/drive_c"
# A 32-bit program's program-files folder: "Program Files (x86)" in a 64-bit prefix.
program_files="$drive_c/Program Files"
if [ -d "$drive_c/Program Files (x86)" ]; then program_files="$drive_c/Program Files (x86)"; fi
if [ ! -d "$program_files" ]; then
  echo "$me: the Wine prefix has no program-files folder" >&2
  exit 1
fi

hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
windows_installer="Z:$(printf '%s' "$installer" | tr '/' '\\')"

# The Start menu's programs folder of the prefix's user.
programs=$(find "$drive_c/users" -type d \
  -path '*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs' | head -n 1)
if [ -z "$programs" ]; then
  echo "$me: the Wine prefix has no Start-menu programs folder" >&2
  exit 1
fi

# install ROOM_KIB [full-programs]: one installation onto a program-files folder of ROOM_KIB KiB,
# after the registry value and the shortcut of an earlier one are removed; with full-programs the
# Start menu's programs folder is a full file system too. Leaves the driver's output in
# $work/ROOM.out and the sums of what the installation folder held in $work/ROOM.sums.
install() {
  local room=$1 full_programs=()
  local out="$work/$room.out" sums="$work/$room.sums"
  # One page, filled before the installer starts.
  if [ "${2:-}" = full-programs ]; then
    full_programs=(--size 4096 --tmpfs "$programs" --setenv FILL "$programs/.filler")
  fi
  find "$drive_c" -name "$name.lnk" -delete
  WINEPREFIX="$POCKETSFX_WINEPREFIX" wineserver -w >/dev/null 2>&1
  # shellcheck disable=SC2016  # expanded by the inner shell
  printf '\n' | bwrap --dev-bind / / --unshare-pid --die-with-parent \
    --size $((room * 1024)) --tmpfs "$program_files" "${full_programs[@]}" \
    --setenv FOLDER "$program_files/$name" --setenv SUMS "$sums" \
    --setenv KEY "HKLM\\Software\\$name" \
    -- bash -c 'export WINEPREFIX="$POCKETSFX_WINEPREFIX"
      # One server for the whole installation, which does not end when it is idle a moment
      # (between the removal of the registry value and the start of the driver).
      wineserver -p
      "$1" reg delete "$KEY" /f >/dev/null 2>&1
      if [ -n "${FILL:-}" ]; then
        for _ in 1 2 3 4; do head -c 4096 /dev/zero >>"$FILL" 2>/dev/null || break; done
      fi
      "$@"; status=$?
      # The server ends here, before the namespace goes: a server still ending when the next
      # installation starts would take its client and drop it.
      wineserver -k >/dev/null 2>&1
      wineserver -w >/dev/null 2>&1
      if [ -d "$FOLDER" ]; then (cd "$FOLDER" && sha256sum -- *) >"$SUMS" 2>/dev/null; fi
      exit $status' install \
    "$here/wine-run.sh" "$driver" --install --timeout 60 --installer "$(hex "$windows_installer")" \
    --short-name "$(hex "$name")" >"$out" 2>"$work/$room.err"
}

failures=0
largest=0
for room in $rooms; do [ "$room" -gt "$largest" ] && largest=$room; done
empty_sum=$(sha256sum </dev/null | cut -d' ' -f1)
printf '%-9s %-5s %-6s %-6s %-5s %s\n' room exit whole empty cut message
for room in $rooms; do
  : >"$work/$room.sums"
  install "$room"
  driver_status=$?
  out="$work/$room.out"
  code=$(sed -n 's/^exit\t//p' "$out" | tail -n 1)
  message=$(grep '^message' "$out" | head -n 1 | cut -f3)
  registry=$(awk -F'\t' '$1 == "registry" { print $3 }' "$out")
  shortcut=$(awk -F'\t' '$1 == "shortcut" { print $NF }' "$out")
  # Package files left whole (their sums as packed), and left otherwise: empty, or cut short.
  read -r whole broken empty < <(awk -v empty="$empty_sum" 'NR == FNR { want[$2] = $1; next }
    ($2 in want) { if ($1 == want[$2]) w++; else { b++; if ($1 == empty) e++ } }
    END { print w + 0, b + 0, e + 0 }' "$work/expected.sums" "$work/$room.sums")
  printf '%-9s %-5s %-6s %-6s %-5s %s\n' "$room KiB" "${code:--}" "$whole/$files" "$empty" \
    "$((broken - empty))" "${message:-"(no message)"}"
  verdict=""
  if [ "$driver_status" -ne 0 ] || [ -z "$code" ]; then
    verdict="the driver failed ($driver_status): $(grep '^error' "$out" | head -n 1) $(tail -n 3 "$work/$room.err")"
  elif [ "$broken" -ne 0 ]; then
    verdict="$broken file(s) left that are not whole"
  elif [ "$code" = 1 ]; then
    [ "$whole" -eq "$files" ] || verdict="ended with 1, but only $whole of $files files are there"
  elif ! printf '%s\n' "$message" | grep -qE "^$extraction_error -[0-9]+\$"; then
    verdict="ended with $code without the ExtractionError message and its number"
  elif [ "$code" != 2 ] || [ "$registry" != - ] || [ "$shortcut" != - ]; then
    verdict="a failed extraction ended with $code, registry '$registry', shortcut '$shortcut'"
  elif [ "$room" = "$largest" ]; then
    verdict="the largest room holds everything, but the installation failed"
  fi
  if [ -n "$verdict" ]; then
    echo "$me: room $room KiB: $verdict" >&2
    failures=$((failures + 1))
  fi
done

# The shortcut on a full storage, the files on a roomy one: the shortcut is the failed step the
# outcome names (112, ERROR_DISK_FULL), the other steps ran, and no shortcut file is left.
install "$largest" full-programs
out="$work/$largest.out"
code=$(sed -n 's/^exit\t//p' "$out" | tail -n 1)
message=$(grep '^message' "$out" | head -n 1 | cut -f3)
registry=$(awk -F'\t' '$1 == "registry" { print $3 }' "$out")
shortcut=$(awk -F'\t' '$1 == "shortcut" { print $NF }' "$out")
there_were_errors=$(sed -n 's/^ThereWereErrors=//p' "$work/setup.ini" | tr -d '\r')
echo "shortcut on a full storage: exit ${code:--}, shortcut '$shortcut', $message"
if [ "$code" != 2 ] || [ "$message" != "$there_were_errors\\nCreateShortcut failed. LastError = 112\\n" ] ||
   [ "$registry" = - ] || [ "$shortcut" != - ]; then
  echo "$me: the shortcut on a full storage was not reported as the failed step:" \
    "$(grep '^error' "$out" | head -n 1) $(tail -n 3 "$work/$largest.err")" >&2
  failures=$((failures + 1))
fi
if [ "$failures" -ne 0 ]; then
  echo "$me: $failures room(s) failed" >&2
  exit 1
fi
echo "$me: every room ended whole or with ExtractionError"
