#!/usr/bin/env bash
# Takes a screenshot of the real installer dialog under Wine (Xvfb, no window manager, so no
# caption bar is drawn): scripts/wine-screenshot.sh [INSTALLER] [OUTPUT.png]
# Defaults: build/example/KestrixSetup.exe (made by scripts/run-example.sh) and
# build/example/dialog.png. The installer is ended after the picture is taken. Wine runs through
# tests/wine/wine-run.sh, in a private prefix with its own HOME, removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
installer=$(realpath "${1:-build/example/KestrixSetup.exe}")
output=$(realpath -m "${2:-build/example/dialog.png}")
prefix=$(mktemp -d)
export POCKETSFX_WINEPREFIX="$prefix/wine" INSTALLER="$installer" OUTPUT="$output"
xvfb-run -a -s "-screen 0 640x480x24" bash -c '
  tests/wine/wine-run.sh "$INSTALLER" &
  for _ in $(seq 60); do
    sleep 1
    if tests/wine/wine-run.sh tasklist 2>/dev/null | grep -qi "$(basename "$INSTALLER")"; then
      sleep 3
      break
    fi
  done
  import -window root "$OUTPUT"
  convert "$OUTPUT" -trim +repage "$OUTPUT"
  WINEPREFIX="$POCKETSFX_WINEPREFIX" wineserver -k || true
'
rm -rf "$prefix"
echo "$output"
