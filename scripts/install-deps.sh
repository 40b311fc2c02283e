#!/usr/bin/env bash
# Installs every build and test dependency of pocketsfx from Debian's packages.
# Safe to run again; needs root (or sudo).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build pkg-config git ca-certificates \
  zlib1g-dev libzip-dev libgtest-dev googletest \
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 \
  mingw-w64-i686-dev libz-mingw-w64-dev \
  wine wine32:i386 xvfb xauth imagemagick fonts-dejavu-core \
  clang libclang-rt-14-dev llvm \
  zip unzip 7zip libarchive-tools python3 golang-1.19-src \
  time procps \
  bubblewrap osslsigncode openssl libssl-dev lintian man-db bash-completion nlohmann-json3-dev
