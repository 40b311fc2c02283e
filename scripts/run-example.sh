#!/usr/bin/env bash
# The main job on the bundled example: installs the dependencies, builds the PE32 stub, the
# example application and the pocketsfx tool, makes a self-extracting installer from
# examples/kestrix (the package ZIP appended to the stub byte for byte), reads it back as the
# device does, and dry-runs it on a simulated device with a storage card.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${POCKETSFX_SKIP_DEPS:-}" != 1 ]; then scripts/install-deps.sh; fi
scripts/build.sh win32
scripts/build.sh host

out=build/example
rm -rf "$out"
mkdir -p "$out/package"
stub=build/win32/installer/pocketsfx-stub.exe
tool=build/host/tools/pocketsfx
# The package: setup.ini at the root, the application in the folder named after AppShortName.
cp -r examples/kestrix/. "$out/package/"
cp build/win32/examples/kestrix-app/Kestrix.exe "$out/package/Kestrix/Kestrix.exe"
(cd "$out/package" && zip -q -r -X ../kestrix.zip setup.ini Kestrix)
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
echo "== pocketsfx dry-run: install onto the storage card of a simulated device"
"$tool" dry-run --device "$out/device" --card "Storage Card" --select 1 "$out/KestrixSetup.exe"
echo "== the simulated device afterwards ($out/device)"
(cd "$out/device" && find . -path ./Temp -prune -o -type f -print | sort)
echo "== registry.reg"
cat "$out/device/registry.reg"
