#!/usr/bin/env bash
# Benchmarks the archive reader against Info-ZIP unzip and bsdtar on the same packages, in one run,
# and prints wall times, peak RSS and ratios side by side. Nothing here asserts a time.
#   bench/run.sh [WORKDIR]     (BENCH_BIG_MIB=1024 BENCH_FILES=2000 BENCH_MIB=100 BENCH_REPEAT=3)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh "${BENCH_PRESET:-host}" >/dev/null
work=${1:-$(mktemp -d)}
repeat=${BENCH_REPEAT:-3}
zipbench=$(pwd)/build/${BENCH_PRESET:-host}/bench/zipbench
mkdir -p "$work"
if [ ! -f "$work/many.zip" ]; then
  echo "making packages in $work ..."
  python3 bench/make_packages.py "$work" --files "${BENCH_FILES:-2000}" --mib "${BENCH_MIB:-100}" \
    --big-mib "${BENCH_BIG_MIB:-1024}"
fi

# best wall time (s) and peak RSS (KiB) of a command over $repeat runs; the output folder is
# emptied before each run
measure() {  # measure OUTDIR CMD...
  local out=$1 best="" rss="" t m
  shift
  for _ in $(seq "$repeat"); do
    rm -rf "$out"
    mkdir -p "$out"
    /usr/bin/time -o "$work/time.txt" -f "%e %M" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    read -r t m <"$work/time.txt"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    if [ -z "$rss" ] || [ "$m" -gt "$rss" ]; then rss=$m; fi
  done
  rm -rf "$out"
  echo "$best $rss"
}
pkg=$work/package.zip
echo
echo "== extract every entry of $(basename "$pkg") ($(unzip -Z1 "$pkg" | wc -l) entries, $(du -m "$pkg" | cut -f1) MiB archive)"
read -r t_ours m_ours < <(measure "$work/out" "$zipbench" extract "$pkg" "$work/out")
read -r t_unzip m_unzip < <(measure "$work/out" unzip -q -o "$pkg" -d "$work/out")
read -r t_tar m_tar < <(measure "$work/out" bsdtar -xf "$pkg" -C "$work/out")
printf '%-14s %9s %10s %16s\n' tool "wall s" "peak KiB" "ratio to unzip"
for row in "pocketsfx:$t_ours:$m_ours" "unzip:$t_unzip:$m_unzip" "bsdtar:$t_tar:$m_tar"; do
  IFS=: read -r name t m <<<"$row"
  printf '%-14s %9s %10s %16s\n' "$name" "$t" "$m" "$(awk "BEGIN{printf \"%.2f\", $t / ($t_unzip > 0 ? $t_unzip : 0.001)}")"
done

echo
echo "== peak RSS extracting one entry (KiB)"
printf '%-26s %10s %10s\n' archive pocketsfx unzip
for name in small-deflated small-stored big-deflated big-stored; do
  read -r t m < <(measure "$work/out" "$zipbench" extract "$work/$name.zip" "$work/out")
  read -r tu mu < <(measure "$work/out" unzip -q -o "$work/$name.zip" -d "$work/out")
  printf '%-26s %10s %10s   (wall %ss vs %ss)\n' "$name" "$m" "$mu" "$t" "$tu"
  eval "rss_${name//-/_}=$m"
done
echo "growth from 1 MiB to ${BENCH_BIG_MIB:-1024} MiB entry: deflated $(( rss_big_deflated - rss_small_deflated )) KiB, stored $(( rss_big_stored - rss_small_stored )) KiB"

echo
echo "== directory read and full enumeration of many.zip"
"$zipbench" enumerate "$work/many.zip"
read -r t m < <(measure "$work/out" python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).namelist()' "$work/many.zip")
echo "Python zipfile, open and list the same archive: ${t}s (process start included)"
