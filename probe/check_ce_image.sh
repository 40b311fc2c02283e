#!/usr/bin/env bash
# Checks a Windows CE program built by cegcc, as nothing here can run it:
#   - machine ARM (0x01C0) or ARM Thumb (0x01C2);
#   - subsystem 9 (Windows CE GUI) with the subsystem version VERSION (MAJOR.MINOR);
#   - every function it imports exists in the toolchain's import library of its DLL
#     (LIBDIR/lib<dll>.a holds the symbol __imp_<function>), so the device's loader finds it.
#
#   probe/check_ce_image.sh IMAGE LIBDIR VERSION
# OBJDUMP and NM name the toolchain's objdump and nm (default arm-mingw32ce-objdump, -nm).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 IMAGE LIBDIR VERSION" >&2; exit 2; }
image=$1 libdir=$2 version=$3
objdump=${OBJDUMP:-arm-mingw32ce-objdump}
nm=${NM:-arm-mingw32ce-nm}
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$image" ] || { echo "$0: no such image: $image" >&2; exit 2; }
[ -d "$libdir" ] || { echo "$0: no such folder of import libraries: $libdir" >&2; exit 2; }

# Little-endian unsigned integer of SIZE bytes at OFFSET of the image.
field() { od -An -t "u$2" -j "$1" -N "$2" "$image" | tr -d ' \n'; }
pe=$(field 60 4)
[ "$(od -An -c -j "$pe" -N 4 "$image" | tr -d ' ')" = 'PE\0\0' ] ||
  { echo "$image: no PE header" >&2; exit 1; }
machine=$(field $((pe + 4)) 2)
optional=$((pe + 24))
magic=$(field "$optional" 2)
subsystem=$(field $((optional + 68)) 2)
major=$(field $((optional + 48)) 2)
minor=$(field $((optional + 50)) 2)
status=0
case "$machine" in
  448) machine_name="ARM (0x01C0)" ;;
  450) machine_name="ARM Thumb (0x01C2)" ;;
  *) echo "$image: machine $(printf 0x%04X "$machine"), not ARM (0x01C0, 0x01C2)" >&2; status=1 ;;
esac
if [ "$magic" != 267 ]; then
  echo "$image: not a PE32 image (optional header magic $magic)" >&2
  exit 1
fi
if [ "$subsystem" != 9 ]; then
  echo "$image: subsystem $subsystem, not Windows CE GUI (9)" >&2
  status=1
fi
if [ "$major.$minor" != "${version%%.*}.$((10#${version#*.}))" ]; then
  echo "$image: subsystem version $major.$minor, not $version" >&2
  status=1
fi

imports=$(OBJDUMP=$objdump bash "$here/../scripts/list-imports.sh" "$image")
[ -n "$imports" ] || { echo "$image: no imports could be read" >&2; exit 1; }
missing=()
declare -A symbols
while read -r dll function; do
  library="$libdir/lib${dll%.dll}.a"
  if [ ! -f "$library" ]; then
    missing+=("$dll $function (no import library $library)")
    continue
  fi
  if [ -z "${symbols[$dll]:-}" ]; then
    symbols[$dll]=$("$nm" "$library" 2>/dev/null | awk '$2 == "I" { print $3 }' | sort -u)
  fi
  if [[ "$function" == \#* ]] || ! grep -qxF "__imp_$function" <<<"${symbols[$dll]}"; then
    missing+=("$dll $function")
  fi
done <<<"$imports"
if [ ${#missing[@]} -gt 0 ]; then
  echo "$image imports functions that the toolchain's import libraries do not have:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  status=1
fi
[ "$status" -eq 0 ] || exit 1
count=$(wc -l <<<"$imports")
per_dll=$(awk '{ n[$1]++ } END { for (d in n) printf "%s %d, ", d, n[d] }' <<<"$imports")
echo "$image: $machine_name, subsystem 9 (Windows CE GUI) version $major.$minor," \
  "$count imports (${per_dll%, }), each in $libdir"
