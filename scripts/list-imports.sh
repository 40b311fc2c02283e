#!/usr/bin/env bash
# The functions a PE image imports, one "DLL FUNCTION" per line, sorted (DLL names in lower case;
# an import by ordinal shows as "#N").
#
#   scripts/list-imports.sh EXE                 print the list
#   scripts/list-imports.sh --check EXE DOC     fail (exit 1) when EXE imports anything that the
#                                               tables of DOC (docs/win32-imports.md) do not list
set -euo pipefail
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

list() {
  "$objdump" -p "$1" | awk '
    /^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
    dll != "" && /^[[:space:]]*$/ { dll = ""; next }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print dll, $3; next }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && NF == 2 { print dll, "#" $2; next }
  ' | sort -u
}

# Rows of the form "| `DLL` | `Function` | ..." anywhere in the document.
listed() {
  sed -n 's/^| *`\([^`]*\)` *| *`\([^`]*\)` *|.*/\1 \2/p' "$1" |
    awk '{ print tolower($1), $2 }' | sort -u
}

case "${1:-}" in
  --check)
    [ $# -eq 3 ] || { echo "usage: $0 --check EXE DOC" >&2; exit 2; }
    [ -f "$2" ] || { echo "$0: no such image: $2" >&2; exit 2; }
    [ -f "$3" ] || { echo "$0: no such document: $3" >&2; exit 2; }
    imports=$(list "$2")
    [ -n "$imports" ] || { echo "$0: no imports read from $2" >&2; exit 2; }
    unlisted=$(comm -23 <(echo "$imports") <(listed "$3"))
    if [ -n "$unlisted" ]; then
      echo "$2 imports functions that $3 does not list:"
      echo "$unlisted" | sed 's/^/  /'
      exit 1
    fi
    echo "$(echo "$imports" | wc -l) imports of $2, all listed in $3"
    ;;
  ""|-h|--help)
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
    [ $# -ge 1 ] || exit 2
    ;;
  *)
    [ -f "$1" ] || { echo "$0: no such image: $1" >&2; exit 2; }
    list "$1"
    ;;
esac
