#!/usr/bin/env bash
# Every test of the project: installs the dependencies, then builds and runs
#   - the win32 (PE32) build's tests under Wine (fresh prefix, Xvfb display),
#   - the stub compiled and linked in the Windows CE configuration (wince-check),
#   - the host build's unit, corpus and end-to-end tests,
#   - the same host tests under ASan + UBSan,
#   - each libFuzzer target for a short bounded time on its seed corpus.
# Prints one summary line "N passed, N failed" and exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ "${POCKETSFX_SKIP_DEPS:-}" != 1 ]; then scripts/install-deps.sh || exit 1; fi
jobs=${POCKETSFX_JOBS:-$(nproc)}
fuzz_seconds=${POCKETSFX_FUZZ_SECONDS:-20}
passed=0
failed=0
failures=()

step() {  # step NAME COMMAND...
  local name=$1
  shift
  echo
  echo "===== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
}

export POCKETSFX_WINEPREFIX="${TMPDIR:-/tmp}/pocketsfx-wineprefix-$(id -u)-test"
rm -rf "$POCKETSFX_WINEPREFIX" "$POCKETSFX_WINEPREFIX.lock"

step "build win32" scripts/build.sh win32
step "test win32 (Wine)" xvfb-run -a ctest --test-dir build/win32 --output-on-failure -j "$jobs"
step "wince-check (Windows CE compile and link)" scripts/build.sh wince-check
step "build host" scripts/build.sh host
export POCKETSFX_STUB_EXE="$root/build/win32/installer/pocketsfx-stub.exe"
step "test host" ctest --test-dir build/host --output-on-failure -j "$jobs"
step "build host-asan" scripts/build.sh host-asan
step "test host-asan" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/host-asan --output-on-failure -j "$jobs"
step "build fuzz" scripts/build.sh fuzz

run_fuzzers() {
  local ok=0 target name work
  for target in build/fuzz/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target" _fuzz)
    work=$(mktemp -d)
    if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
    echo "--- $name: ${fuzz_seconds}s"
    # The targets' own output is closed (the locator's message boxes print on standard error);
    # libFuzzer's and the sanitizers' reports still reach the log. Crashing inputs are kept in
    # build/fuzz/artifacts/.
    mkdir -p build/fuzz/artifacts
    if ! "$target" -max_total_time="$fuzz_seconds" -seed="${POCKETSFX_FUZZ_SEED:-1}" \
        -close_fd_mask=2 -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
        -artifact_prefix="build/fuzz/artifacts/$name-" "$work" >"$work.log" 2>&1; then
      echo "fuzz target $name failed:"
      tail -n 80 "$work.log"
      ok=1
    else
      grep -E '^#[0-9]+.*DONE' "$work.log" | tail -n 1 || true
    fi
    rm -rf "$work" "$work.log"
  done
  return $ok
}
step "fuzz (${fuzz_seconds}s each)" run_fuzzers
step "example" env POCKETSFX_SKIP_DEPS=1 scripts/run-example.sh

# The Wine prefix is about 600 MB; the next run makes a fresh one anyway.
WINEPREFIX="$POCKETSFX_WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
rm -rf "$POCKETSFX_WINEPREFIX" "$POCKETSFX_WINEPREFIX.lock"

echo
if [ ${#failures[@]} -gt 0 ]; then
  printf 'failed step: %s\n' "${failures[@]}"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
