#!/usr/bin/env bash
# The Windows CE stub as a package author uses it, with the host build's tool:
#   - `pocketsfx locate` on the stub prints the stub's own length: the image ends exactly at its
#     sections, so a package appended to it is found;
#   - the example application packed onto it (`pocketsfx pack --stub`) passes `pocketsfx check`,
#     and the package begins where the stub ends.
#
#   scripts/check-wince-stub.sh [STUB]   default: the wince-check build's stub
# The example's program is the one for the stub's processor (check refuses a program the device
# cannot start): for a stub whose PE machine is ARM or Thumb (0x01C0, 0x01C2) the prebuilt
# device build (prebuilt/kestrix-wince-arm.exe), else the win32 build's.
# Needs the host build (the tool) and the win32 build (the example's program). Works in a
# temporary folder of its own, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
stub=${1:-build/wince-check/wince/pocketsfx-stub-wince.exe}
tool=build/host/tools/pocketsfx
[ -f "$stub" ] || { echo "$0: $stub does not exist: build it first" >&2; exit 2; }
# The machine field of the stub's PE header: the COFF header's first 2 bytes behind "PE\0\0",
# which the DOS header's e_lfanew (offset 60) points to.
pe=$(od -An -tu4 -j60 -N4 "$stub" | tr -d ' ')
machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$stub" | tr -d ' ')
case "$machine" in
  01c0|01c2) program=prebuilt/kestrix-wince-arm.exe ;;
  *) program=build/win32/examples/kestrix-app/Kestrix.exe ;;
esac
for file in "$stub" "$tool" "$program"; do
  [ -f "$file" ] || { echo "$0: $file does not exist: build it first" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

length=$(stat -c %s "$stub")
offset=$("$tool" locate "$stub")
if [ "$offset" != "$length" ]; then
  echo "$stub: pocketsfx locate gives $offset, the file has $length bytes" >&2
  exit 1
fi
echo "$stub: $length bytes, the image ends at its sections"

mkdir "$work/Kestrix"
cp -r examples/kestrix/Kestrix/. "$work/Kestrix/"
cp "$program" "$work/Kestrix/Kestrix.exe"
"$tool" pack --stub "$stub" --setup examples/kestrix/setup.ini -o "$work/KestrixSetup.exe" \
  "$work/Kestrix"
# The CE stub is not the one pocketsfx ships: named with --stub, it is a known program.
"$tool" check --stub "$stub" "$work/KestrixSetup.exe" | tail -n 1
offset=$("$tool" locate "$work/KestrixSetup.exe")
if [ "$offset" != "$length" ]; then
  echo "$work/KestrixSetup.exe: the package begins at $offset, the stub has $length bytes" >&2
  exit 1
fi
echo "the package packed onto $stub checks and begins at offset $offset"
