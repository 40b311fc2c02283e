#!/usr/bin/env bash
# The main job on the bundled example: installs the dependencies, builds the PE32 stub and the
# pocketsfx tool, makes a self-extracting installer from examples/kestrix (the package ZIP
# appended to the stub byte for byte) and reads it back as the device does.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${POCKETSFX_SKIP_DEPS:-}" != 1 ]; then scripts/install-deps.sh; fi
scripts/build.sh win32
scripts/build.sh host

out=build/example
rm -rf "$out"
mkdir -p "$out"
stub=build/win32/installer/pocketsfx-stub.exe
tool=build/host/tools/pocketsfx
(cd examples/kestrix && zip -q -r -X "../../$out/kestrix.zip" setup.ini Kestrix)
cat "$stub" "$out/kestrix.zip" > "$out/KestrixSetup.exe"
echo "== $out/KestrixSetup.exe: $(stat -c %s "$out/KestrixSetup.exe") bytes (stub $(stat -c %s "$stub"))"
echo "== pocketsfx locate"
"$tool" locate "$out/KestrixSetup.exe"
echo "== pocketsfx list --sfx"
"$tool" list --sfx "$out/KestrixSetup.exe"
echo "== pocketsfx test --sfx"
"$tool" test --sfx "$out/KestrixSetup.exe"
echo "== pocketsfx strings --sfx"
"$tool" strings --sfx "$out/KestrixSetup.exe"
echo "== pocketsfx extract --sfx ... Kestrix/readme.txt"
"$tool" extract --sfx "$out/KestrixSetup.exe" Kestrix/readme.txt "$out/readme.txt"
cmp "$out/readme.txt" examples/kestrix/Kestrix/readme.txt && echo "readme.txt extracted byte-identical"
