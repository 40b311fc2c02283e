#!/usr/bin/env bash
# The benchmarks: this project's reader, installer and packer against other tools on the same
# inputs, in one run, printed side by side. Nothing here asserts a time: machines are shared and
# noisy, so compare the ratios within one run.
#
#   bench/run.sh [WORKDIR]
#
# WORKDIR keeps the generated archives between runs (default: a fresh temporary folder, removed
# at the end). Settings: BENCH_REPEAT runs per timing, the median is shown (default 5);
# BENCH_FILES, BENCH_MIB (the package: 2000 files, 100 MiB); BENCH_BIG_MIB (the single-entry
# archives: 1024); BENCH_PRESET (host); POCKETSFX_STUB_EXE (the win32 stub for the installation
# row, default build/win32/installer/pocketsfx-stub.exe).
#
# Rows:
#   extraction of the whole package: bench/zipbench (this reader, driven as the installer
#     drives it), Info-ZIP unzip, bsdtar, 7-Zip (7zz) and Python's zipfile;
#   a whole installation: pocketsfx dry-run of the stub with the package against unzip -d;
#   packing: pocketsfx pack against zip -r -9 of the same folder (when pocketsfx has pack);
#   peak RSS extracting one 1 MiB, one 1 GiB stored and one 1 GiB deflated entry;
#   open and enumeration of a 100,000-entry archive against unzip -l;
#   the stub's size against Info-ZIP's unzipsfx.
# "ours/tool" is our median time divided by the tool's: below 1.00 we are faster.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
preset=${BENCH_PRESET:-host}
repeat=${BENCH_REPEAT:-5}
scripts/build.sh "$preset" >/dev/null
zipbench=$root/build/$preset/bench/zipbench
pocketsfx=$root/build/$preset/tools/pocketsfx
stub=${POCKETSFX_STUB_EXE:-$root/build/win32/installer/pocketsfx-stub.exe}

if [ $# -ge 1 ]; then
  work=$1
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
python3 bench/make_packages.py "$work" --files "${BENCH_FILES:-2000}" --mib "${BENCH_MIB:-100}" \
  --big-mib "${BENCH_BIG_MIB:-1024}"
pkg=$work/package.zip
out=$work/out

# Wall time in seconds of one run of a command whose output folder $out is fresh and empty.
once() {
  rm -rf "$out"
  mkdir -p "$out"
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; echo failed; return 0; }
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

# The median of the numbers on standard input; "failed" when any run failed.
median() {
  sort -n | awk '$1 == "failed" { bad = 1 } { v[NR] = $1 }
    END { if (bad) print "failed"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# time_rows NAME:COMMAND...: every command BENCH_REPEAT times, interleaved (one run of each in
# turn), so that a slow moment of the machine falls on all of them; prints "NAME median" lines.
declare -A commands
time_rows() {
  local names=() row name
  for row in "$@"; do
    name=${row%%:*}
    names+=("$name")
    commands[$name]=${row#*:}
    : >"$work/times.$name"
  done
  for _ in $(seq "$repeat"); do
    for name in "${names[@]}"; do
      eval "once ${commands[$name]}" >>"$work/times.$name"
    done
  done
  for name in "${names[@]}"; do
    echo "$name $(median <"$work/times.$name")"
  done
}

# table OURS: the rows "name seconds" in $work/rows, printed with the ratio of row OURS's time to
# each
table() {
  local ours name t
  ours=$(awk -v n="$1" '$1 == n { print $2 }' "$work/rows")
  printf '  %-22s %10s %10s\n' tool "median s" "ours/tool"
  while read -r name t; do
    printf '  %-22s %10s %10s\n' "$name" "$t" \
      "$(awk -v a="$ours" -v b="$t" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }')"
  done <"$work/rows"
}

q() { printf '%q' "$1"; }

echo "pocketsfx benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores:" \
  "$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)"
echo "median of $repeat runs each; archives in $work"

echo
entries=$(unzip -Z1 "$pkg" | wc -l)
echo "== extraction of the whole package ($entries entries, $(( $(stat -c %s "$pkg") / 1048576 )) MiB," \
  "$(( $(unzip -l "$pkg" | tail -n 1 | awk '{print $1}') / 1048576 )) MiB unpacked)"
time_rows \
  "pocketsfx-zipbench:$(q "$zipbench") extract $(q "$pkg") $(q "$out")" \
  "unzip:unzip -q -o $(q "$pkg") -d $(q "$out")" \
  "bsdtar:bsdtar -xf $(q "$pkg") -C $(q "$out")" \
  "7zz:7zz x -y -bd -o$(q "$out") $(q "$pkg")" \
  "python-zipfile:python3 -m zipfile -e $(q "$pkg") $(q "$out")" >"$work/rows"
table pocketsfx-zipbench

echo
echo "== a whole installation of the package (pocketsfx dry-run: start-up, Install, post-install)"
if [ -f "$stub" ]; then
  cat "$stub" "$pkg" >"$work/Setup.exe"
  echo "  installer: $(basename "$stub") ($(stat -c %s "$stub") bytes) + package.zip"
  time_rows \
    "pocketsfx-dry-run:env TMPDIR=$(q "$out") $(q "$pocketsfx") dry-run $(q "$work/Setup.exe")" \
    "unzip-d:unzip -q -o $(q "$pkg") -d $(q "$out")" >"$work/rows"
  table pocketsfx-dry-run
  "$pocketsfx" dry-run "$work/Setup.exe" | tail -n 1 | sed 's/^/  dry-run: /'
else
  echo "  skipped: no win32 stub at $stub (scripts/build.sh win32, or set POCKETSFX_STUB_EXE)"
fi

echo
echo "== packing the same folder"
if "$pocketsfx" --help 2>&1 | grep -qE '^ +pack '; then
  rm -rf "$work/appdir"
  mkdir -p "$work/appdir"
  unzip -q "$pkg" -d "$work/appdir"
  stub_option=""
  if [ -f "$stub" ]; then stub_option="--stub $(q "$stub")"; fi
  time_rows \
    "pocketsfx-pack:$(q "$pocketsfx") pack --setup $(q "$work/appdir/setup.ini") $stub_option -o $(q "$out/Setup.exe") $(q "$work/appdir/App")" \
    "zip-r-9:sh -c $(q "cd $(q "$work/appdir") && zip -q -r -9 $(q "$out/package.zip") .")" >"$work/rows"
  table pocketsfx-pack
else
  echo "  skipped: this pocketsfx has no pack command"
fi

echo
echo "== peak RSS extracting one entry (KiB)"
printf '  %-20s %12s %12s %10s\n' archive pocketsfx unzip "wall s"
for name in small-deflated big-stored big-deflated; do
  rm -rf "$out" && mkdir -p "$out"
  /usr/bin/time -o "$work/rss" -f "%M %e" "$zipbench" extract "$work/$name.zip" "$out" >/dev/null
  read -r ours_kib ours_s <"$work/rss"
  rm -rf "$out" && mkdir -p "$out"
  /usr/bin/time -o "$work/rss" -f "%M" unzip -q -o "$work/$name.zip" -d "$out"
  printf '  %-20s %12s %12s %10s\n' "$name ($(( $(unzip -l "$work/$name.zip" | tail -n 1 | awk '{print $1}') / 1048576 )) MiB)" \
    "$ours_kib" "$(cat "$work/rss")" "$ours_s"
done
rm -rf "$out"

echo
echo "== open and enumerate a 100,000-entry archive (many.zip)"
# The end record's 16-bit entry count is capped at 65,535 (this reader, like the device's, takes
# no Zip64 records): unzip lists all entries, then looks for entry 100,001 and exits with 3.
"$zipbench" enumerate "$work/many.zip" | sed 's/^/  zipbench: /'
time_rows \
  "pocketsfx-zipbench:$(q "$zipbench") enumerate $(q "$work/many.zip")" \
  "unzip-l:sh -c $(q "unzip -l $(q "$work/many.zip") >/dev/null; [ \$? -le 3 ]")" >"$work/rows"
table pocketsfx-zipbench

echo
echo "== stub size (bytes)"
if [ -f "$stub" ]; then
  printf '  %-22s %10s\n' pocketsfx-stub.exe "$(stat -c %s "$stub")"
else
  printf '  %-22s %10s\n' pocketsfx-stub.exe "not built"
fi
printf '  %-22s %10s\n' unzipsfx "$(stat -c %s "$(command -v unzipsfx)")"
