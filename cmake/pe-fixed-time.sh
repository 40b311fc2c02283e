#!/usr/bin/env bash
# pe-fixed-time.sh IMAGE: records no link time in a PE image, for a linker that has no way to
# leave it out (cegcc's ld 2.20 writes the clock's time and knows neither SOURCE_DATE_EPOCH nor
# --no-insert-timestamp). The COFF header's TimeDateStamp becomes 0, what ld writes with
# --no-insert-timestamp, and the optional header's CheckSum, when the linker wrote one, is
# computed again for the changed bytes (the PE checksum: 16-bit one's-complement sum of the file
# with the field itself taken as 0, plus the file's length). An image that already holds time 0
# is left untouched. The image must have no export directory (its own time stamp is not changed
# here): the script fails for one.
set -euo pipefail
image=${1:?usage: pe-fixed-time.sh IMAGE}
field() { od -An -t "u$2" -j "$1" -N "$2" "$image" | tr -d ' \n'; }
# Writes the 32-bit little-endian VALUE at OFFSET.
put32() {
  local value=$2 bytes="" i
  for i in 0 1 2 3; do
    bytes+=$(printf '\\%03o' $(((value >> (8 * i)) & 255)))
  done
  printf "$bytes" | dd of="$image" bs=1 seek="$1" conv=notrunc status=none
}
pe=$(field 60 4)
if [ "$(od -An -c -j "$pe" -N 4 "$image" | tr -d ' ')" != 'PE\0\0' ]; then
  echo "$image: no PE header" >&2
  exit 1
fi
optional=$((pe + 24))
[ "$(field "$optional" 2)" = 267 ] || { echo "$image: not a PE32 image" >&2; exit 1; }
if [ "$(field $((optional + 92)) 4)" -gt 0 ] && [ "$(field $((optional + 100)) 4)" != 0 ]; then
  echo "$image: has an export directory, whose time stamp this script does not fix" >&2
  exit 1
fi
[ "$(field $((pe + 8)) 4)" = 0 ] && exit 0
put32 $((pe + 8)) 0
checksum_at=$((optional + 64))
if [ "$(field "$checksum_at" 4)" != 0 ]; then
  size=$(stat -c %s "$image")
  sum=$(od -An -v -t u2 "$image" | awk -v skip=$((checksum_at / 2)) -v size="$size" '
    {
      for (i = 1; i <= NF; ++i) {
        if (n != skip && n != skip + 1) { s += $i; s = (s % 65536) + int(s / 65536) }
        ++n
      }
    }
    END {
      s = (s % 65536) + int(s / 65536)
      print s + size
    }')
  put32 "$checksum_at" "$sum"
fi
