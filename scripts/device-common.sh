# Shared by the scripts that build the device programs with cegcc (check-device-build.sh,
# update-prebuilt.sh, check-reproducible.sh): where the toolchain and zlib's source release are,
# the list of programs kept prebuilt, and the build itself. Sourced from the checkout's root.
#
# Settings (environment):
#   POCKETSFX_CEGCC        cegcc's folder, the one with bin/arm-mingw32ce-g++ (or that bin/
#                          itself); without it, arm-mingw32ce-g++ on PATH
#   POCKETSFX_TOOLCHAINS   the folder of the project's shared toolchains, where zlib's source
#                          release is kept (default: ../shared/toolchains beside the checkout)
#   POCKETSFX_ZLIB_SOURCE  zlib's source release (default: $POCKETSFX_TOOLCHAINS/zlib-1.3.1.tar.xz)

# The programs kept prebuilt: "BUILT KEPT", BUILT below the wince-arm build folder, KEPT the name
# in prebuilt/. A new device program is one more line here.
device_programs=(
  "wince/pocketsfx-stub-wince.exe pocketsfx-stub-wince-arm.exe"
  "examples/kestrix-app/Kestrix.exe kestrix-wince-arm.exe"
)

# device_toolchain: finds cegcc (then on PATH) and zlib's source release (device_zlib). Returns 1
# when one of them is missing, with the reason in device_missing.
device_toolchain() {
  device_missing=""
  if [ -n "${POCKETSFX_CEGCC:-}" ]; then
    local bin=$POCKETSFX_CEGCC/bin
    [ -x "$bin/arm-mingw32ce-g++" ] || bin=$POCKETSFX_CEGCC
    if [ ! -x "$bin/arm-mingw32ce-g++" ]; then
      device_missing="POCKETSFX_CEGCC=$POCKETSFX_CEGCC has no arm-mingw32ce-g++ (nor bin/arm-mingw32ce-g++)"
      return 1
    fi
    PATH=$(cd "$bin" && pwd):$PATH
    export PATH
  elif ! command -v arm-mingw32ce-g++ >/dev/null 2>&1; then
    device_missing="cegcc's arm-mingw32ce-g++ is not on PATH and POCKETSFX_CEGCC is not set"
    return 1
  fi
  local toolchains=${POCKETSFX_TOOLCHAINS:-$(pwd)/../shared/toolchains}
  device_zlib=${POCKETSFX_ZLIB_SOURCE:-$toolchains/zlib-1.3.1.tar.xz}
  if [ ! -f "$device_zlib" ]; then
    device_missing="zlib's source release $device_zlib does not exist (POCKETSFX_ZLIB_SOURCE, POCKETSFX_TOOLCHAINS)"
    return 1
  fi
  device_zlib=$(cd "$(dirname "$device_zlib")" && pwd)/$(basename "$device_zlib")
}

# device_toolchain_description: what the kept programs were built with, as prebuilt/TOOLCHAIN
# records it: the compiler's and the linker's versions and zlib's source release with its digest.
device_toolchain_description() {
  echo "compiler: $(arm-mingw32ce-g++ --version | head -n 1)"
  echo "linker: $(arm-mingw32ce-ld --version | head -n 1)"
  echo "zlib: $(basename "$device_zlib") sha256 $(sha256sum "$device_zlib" | cut -d' ' -f1)"
}

# device_build SRC: configures and builds the wince-arm preset of the checkout SRC in a fresh
# build folder (SRC/build/wince-arm, removed first, so that nothing of an earlier build is
# reused); the build runs the image checks and prints them.
device_build() {
  rm -rf "$1/build/wince-arm"
  (cd "$1" &&
    cmake --preset wince-arm -DPOCKETSFX_CE_ZLIB_SOURCE="$device_zlib" >/dev/null &&
    cmake --build --preset wince-arm -j "${POCKETSFX_JOBS:-$(nproc)}")
}
