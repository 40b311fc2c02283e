#!/usr/bin/env bash
# The main job on the bundled example: installs the dependencies, builds the pocketsfx tool,
# packs examples/kestrix into a device installer with `pocketsfx pack` (the device stub for
# Windows CE on ARM in front of the package, and the example's application built for the device,
# both kept prebuilt in prebuilt/), checks it with `pocketsfx check`, reads it back as the device
# does, and dry-runs it on a simulated device with a storage card.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${POCKETSFX_SKIP_DEPS:-}" != 1 ]; then scripts/install-deps.sh; fi
scripts/build.sh host

out=build/example
rm -rf "$out"
mkdir -p "$out/Kestrix"
tool=build/host/tools/pocketsfx
# The application folder: the example's files and its program, built for the device.
cp -r examples/kestrix/Kestrix/. "$out/Kestrix/"
cp prebuilt/kestrix-wince-arm.exe "$out/Kestrix/Kestrix.exe"
echo "== pocketsfx pack (the device stub, the default)"
"$tool" pack --setup examples/kestrix/setup.ini -o "$out/KestrixSetup.exe" "$out/Kestrix"
echo "== pocketsfx check"
"$tool" check "$out/KestrixSetup.exe"
echo "== pocketsfx list"
"$tool" list "$out/KestrixSetup.exe"
echo "== pocketsfx test"
"$tool" test "$out/KestrixSetup.exe"
echo "== pocketsfx extract ... Kestrix/readme.txt"
"$tool" extract "$out/KestrixSetup.exe" Kestrix/readme.txt "$out/readme.txt"
cmp "$out/readme.txt" examples/kestrix/Kestrix/readme.txt && echo "readme.txt extracted byte-identical"
echo "== pocketsfx dry-run: install onto the storage card of a simulated device"
"$tool" dry-run --device "$out/device" --card "Storage Card" --select 1 "$out/KestrixSetup.exe"
echo "== the simulated device afterwards ($out/device)"
(cd "$out/device" && find . -path ./Temp -prune -o -type f -print | sort)
echo "== registry.reg"
cat "$out/device/registry.reg"
