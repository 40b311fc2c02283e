#!/usr/bin/env bash
# Builds the installer stub and the preview driver twice from the checkout's HEAD commit, in two
# fresh clones at different paths, with different build folders, a few seconds apart and without
# SOURCE_DATE_EPOCH, and fails unless both builds give the same bytes. Also checks that
#   - the link time recorded in the images is the commit's time (and SOURCE_DATE_EPOCH's, when
#     one is given, after a relink),
#   - the stub stays within its size limit,
#   - the win32 preset's own build (build/win32) gave the same files, when the checkout has no
#     change of its own beside the commit.
# Where cegcc is present (scripts/device-common.sh), the device programs kept in prebuilt/ (the
# device stub, the example's application) are built in both clones too, compared byte for byte,
# and must record the link time 0. Only these targets are built. Uncommitted changes are not part
# of the comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/device-common.sh
jobs=${POCKETSFX_JOBS:-$(nproc)}
readonly stub_limit=81920  # bytes; the stub must stay within 80 KiB
readonly programs=(installer/pocketsfx-stub.exe tools/preview/driver/pocketsfx-preview-driver.exe)
readonly given_epoch=1234567890  # any fixed time, for the relink with SOURCE_DATE_EPOCH

commit=$(git rev-parse HEAD)
commit_time=$(git log -1 --format=%ct "$commit")
work=$(mktemp -d "${TMPDIR:-/tmp}/pocketsfx-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The PE file header's TimeDateStamp: 4 bytes, 8 bytes after the "PE\0\0" that e_lfanew (the
# 32-bit value at 0x3C) points to.
link_time() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
print(struct.unpack_from("<I", data, pe + 8)[0])
EOF
}

# build NAME: clones the commit into $work/NAME/src and builds the two programs in
# $work/NAME/build.
build() {
  local dir=$work/$1
  mkdir -p "$dir"
  git clone -q --shared --no-checkout "$root" "$dir/src"
  git -C "$dir/src" checkout -q --detach "$commit"
  env -u SOURCE_DATE_EPOCH cmake -G Ninja -S "$dir/src" -B "$dir/build" \
    -DCMAKE_TOOLCHAIN_FILE="$dir/src/cmake/mingw-w64-i686.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DPOCKETSFX_TESTS=OFF >/dev/null
  env -u SOURCE_DATE_EPOCH cmake --build "$dir/build" -j "$jobs" \
    --target pocketsfx-stub pocketsfx-preview-driver >/dev/null
}

echo "commit $commit, committed at $commit_time"
if [ -n "$(git status --porcelain)" ]; then
  echo "note: the checkout has uncommitted changes; they are not built here"
fi
build one
sleep 2
build the-second-build-in-a-longer-folder

failed=0
printf '%-32s %-10s %-12s %-64s %s\n' program size link-time sha256 build
for program in "${programs[@]}"; do
  name=$(basename "$program")
  for b in one the-second-build-in-a-longer-folder; do
    file=$work/$b/build/$program
    printf '%-32s %-10s %-12s %-64s %s\n' "$name" "$(stat -c %s "$file")" "$(link_time "$file")" \
      "$(sha256sum "$file" | cut -d' ' -f1)" "$b"
  done
  first=$work/one/build/$program
  if ! cmp "$first" "$work/the-second-build-in-a-longer-folder/build/$program"; then
    echo "FAIL: $name differs between two builds of one commit"
    failed=1
  fi
  first_time=$(link_time "$first")
  if [ "$first_time" != "$commit_time" ]; then
    echo "FAIL: $name records the link time $first_time, not the commit's $commit_time"
    failed=1
  fi
done

stub_size=$(stat -c %s "$work/one/build/installer/pocketsfx-stub.exe")
if [ "$stub_size" -gt "$stub_limit" ]; then
  echo "FAIL: the stub has $stub_size bytes, more than $stub_limit"
  failed=1
fi

# A distribution's build sets SOURCE_DATE_EPOCH: the programs are relinked with its time.
SOURCE_DATE_EPOCH=$given_epoch cmake --build "$work/one/build" -j "$jobs" \
  --target pocketsfx-stub pocketsfx-preview-driver >/dev/null
for program in "${programs[@]}"; do
  got=$(link_time "$work/one/build/$program")
  echo "with SOURCE_DATE_EPOCH=$given_epoch: $(basename "$program") records $got"
  if [ "$got" != "$given_epoch" ]; then
    echo "FAIL: $(basename "$program") ignores SOURCE_DATE_EPOCH"
    failed=1
  fi
done

# The preset's build of the same, unchanged checkout. A file that records another link time was
# linked for another commit (or with another SOURCE_DATE_EPOCH) and is not compared: it is stale,
# not different.
if [ -z "$(git status --porcelain)" ]; then
  for program in "${programs[@]}"; do
    preset=$root/build/win32/$program
    [ -f "$preset" ] || continue
    preset_time=$(link_time "$preset")
    if [ "$preset_time" != "$commit_time" ]; then
      echo "build/win32/$program: linked at $preset_time, not at this commit's time: not compared"
    elif cmp "$preset" "$work/the-second-build-in-a-longer-folder/build/$program"; then
      echo "build/win32/$program is the same file"
    else
      echo "FAIL: build/win32/$program differs from a fresh build of its commit"
      failed=1
    fi
  done
fi

# The device programs, where cegcc is present: built in both clones by the wince-arm preset.
if device_toolchain; then
  for b in one the-second-build-in-a-longer-folder; do
    device_build "$work/$b/src" >/dev/null
  done
  for entry in "${device_programs[@]}"; do
    program=build/wince-arm/${entry% *}
    name=$(basename "$program")
    for b in one the-second-build-in-a-longer-folder; do
      file=$work/$b/src/$program
      printf '%-32s %-10s %-12s %-64s %s\n' "$name" "$(stat -c %s "$file")" "$(link_time "$file")" \
        "$(sha256sum "$file" | cut -d' ' -f1)" "$b"
    done
    if ! cmp "$work/one/src/$program" "$work/the-second-build-in-a-longer-folder/src/$program"; then
      echo "FAIL: $name differs between two device builds of one commit"
      failed=1
    fi
    if [ "$(link_time "$work/one/src/$program")" != 0 ]; then
      echo "FAIL: $name records a link time; the device programs record 0"
      failed=1
    fi
  done
  device_note="; so do the device programs"
else
  echo "device programs: not built here ($device_missing)"
  device_note=""
fi

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "reproducible: two builds of $commit give the same stub and preview driver$device_note"
