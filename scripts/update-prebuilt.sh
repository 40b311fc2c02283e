#!/usr/bin/env bash
# Rebuilds every program kept in prebuilt/ (the list is in scripts/device-common.sh) from the
# checkout as it is, with cegcc, and rewrites the kept copies, prebuilt/SHA256SUMS and
# prebuilt/TOOLCHAIN. Run it after a change of the programs' sources, then commit prebuilt/.
# Needs cegcc and zlib's source release (see scripts/device-common.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/device-common.sh
device_toolchain || { echo "$0: $device_missing" >&2; exit 1; }
device_build .
names=()
for entry in "${device_programs[@]}"; do
  name=${entry#* }
  cp "build/wince-arm/${entry% *}" "prebuilt/$name"
  names+=("$name")
done
(cd prebuilt && sha256sum "${names[@]}" > SHA256SUMS)
device_toolchain_description > prebuilt/TOOLCHAIN
cat prebuilt/SHA256SUMS prebuilt/TOOLCHAIN
git status --short prebuilt
