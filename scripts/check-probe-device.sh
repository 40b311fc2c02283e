#!/usr/bin/env bash
# The probe's device build (pocketsfx-probe.exe for Windows CE on ARM) with cegcc:
#   - builds it through cmake/arm-mingw32ce.cmake in build/probe-wince-arm, which checks the
#     image (probe/check_ce_image.sh: machine ARM, subsystem 9 and its version, every import in
#     the toolchain's import libraries);
#   - compares it byte for byte with the kept copy prebuilt/pocketsfx-probe-wince-arm.exe, and
#     the copy with its digest in prebuilt/SHA256SUMS; fails when either differs.
#
#   scripts/check-probe-device.sh            build, check, compare
#   scripts/check-probe-device.sh --update   build, check, then rewrite the kept copy, its digest
#                                            and the toolchain's version (prebuilt/TOOLCHAIN)
#
# The toolchain: arm-mingw32ce-g++ on PATH, or POCKETSFX_CEGCC naming the folder that holds its
# bin/ (for example the cegcc/ that ../shared/toolchains/unpack.sh makes). zlib for the device
# (which the stub in the same configuration needs): ZLIB_ROOT, by default zlib-ce-arm beside
# that folder, as unpack.sh lays them out. Without cegcc the step says that it did not run and
# why, and exits 0 without comparing anything.
set -euo pipefail
cd "$(dirname "$0")/.."
update=0
case "${1:-}" in
  --update) update=1 ;;
  "") ;;
  *) echo "usage: $0 [--update]" >&2; exit 2 ;;
esac
jobs=${POCKETSFX_JOBS:-$(nproc)}
readonly kept=prebuilt/pocketsfx-probe-wince-arm.exe
readonly build=build/probe-wince-arm
readonly built=$build/probe/pocketsfx-probe-wince.exe

if [ -n "${POCKETSFX_CEGCC:-}" ]; then
  PATH="$POCKETSFX_CEGCC/bin:$PATH"
fi
if ! compiler=$(command -v arm-mingw32ce-g++); then
  echo "SKIPPED: the probe's device build did not run: no cegcc (arm-mingw32ce-g++ is not on" \
    "PATH and POCKETSFX_CEGCC names no toolchain); the kept copy $kept was not compared"
  exit 0
fi
cegcc=$(cd "$(dirname "$compiler")/.." && pwd)
zlib=${ZLIB_ROOT:-$(dirname "$cegcc")/zlib-ce-arm}
if [ ! -f "$zlib/lib/libz.a" ] || [ ! -f "$zlib/include/zlib.h" ]; then
  echo "$0: no zlib for the device in $zlib (set ZLIB_ROOT)" >&2
  exit 1
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-mingw32ce.cmake \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DZLIB_LIBRARY="$zlib/lib/libz.a" \
  -DZLIB_INCLUDE_DIR="$zlib/include" >/dev/null
cmake --build "$build" -j "$jobs" --target probe-wince-check

toolchain_version() {
  "$cegcc/bin/arm-mingw32ce-g++" --version | head -n 1
  "$cegcc/bin/arm-mingw32ce-ld" --version | head -n 1
}

if [ "$update" = 1 ]; then
  mkdir -p prebuilt
  cp "$built" "$kept"
  digest=$(sha256sum "$kept" | cut -d' ' -f1)
  sums=prebuilt/SHA256SUMS
  touch "$sums"
  { grep -v "  $(basename "$kept")\$" "$sums" || true; echo "$digest  $(basename "$kept")"; } |
    sort -k2 >"$sums.new"
  mv "$sums.new" "$sums"
  toolchain_version >prebuilt/TOOLCHAIN
  echo "updated $kept ($(stat -c %s "$kept") bytes, sha256 $digest)"
  exit 0
fi

failed=0
if [ ! -f "$kept" ]; then
  echo "FAIL: there is no kept copy $kept (make it with $0 --update)"
  exit 1
fi
if ! (cd prebuilt && grep "  $(basename "$kept")\$" SHA256SUMS | sha256sum --check --quiet); then
  echo "FAIL: $kept does not have the digest that prebuilt/SHA256SUMS gives it"
  failed=1
fi
if ! cmp "$built" "$kept"; then
  echo "FAIL: the fresh build $built differs from the kept copy $kept:"
  echo "  the probe's sources (or the toolchain) changed without the kept copy;"
  echo "  rebuild it with $0 --update and commit prebuilt/"
  if [ "$(toolchain_version)" != "$(cat prebuilt/TOOLCHAIN 2>/dev/null)" ]; then
    echo "  (the toolchain differs from the kept copy's: $(toolchain_version | tr '\n' ' '))"
  fi
  failed=1
fi
[ "$failed" = 0 ] || exit 1
echo "the fresh device build equals $kept ($(stat -c %s "$kept") bytes," \
  "sha256 $(sha256sum "$kept" | cut -d' ' -f1))"
