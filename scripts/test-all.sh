#!/usr/bin/env bash
# Every test of the project: installs the dependencies, then builds and runs
#   - the win32 (PE32) build's tests under Wine (fresh prefix, Xvfb display),
#   - two builds of the stub and the preview driver from one commit, compared byte for byte,
#   - the stub built for Windows CE through the cegcc toolchain file with mingw-w64's i686 tools
#     (wince-check: C++03 with -pedantic-errors -Werror, linked against CE's export lists only),
#     and every stub source compiled for 32-bit ARM with clang (wince-arm-check); the CE stub
#     then located, packed onto and checked with the host build's tool,
#   - the host build's unit, corpus and end-to-end tests,
#   - the same host tests under ASan + UBSan,
#   - each libFuzzer target on its regression inputs, then for a short bounded time on its
#     corpus (fuzz/run.sh).
#   - the device stub and the example's application built by cegcc wherever it is present
#     (scripts/check-device-build.sh), their images checked and compared byte for byte with the
#     copies kept in prebuilt/; the kept device stub located, packed onto and checked with the
#     tool.
# Prints one summary line "N passed, N failed" and exits non-zero when anything failed. A step
# that cannot run on this machine (exit status 77, such as the device build without cegcc) is
# neither: it is listed as skipped, with its reason in the step's output.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ "${POCKETSFX_SKIP_DEPS:-}" != 1 ]; then scripts/install-deps.sh || exit 1; fi
jobs=${POCKETSFX_JOBS:-$(nproc)}
fuzz_seconds=${POCKETSFX_FUZZ_SECONDS:-10}
passed=0
failed=0
failures=()
skipped=()

step() {  # step NAME COMMAND...
  local name=$1 status=0
  shift
  echo
  echo "===== $name"
  "$@" || status=$?
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
  elif [ "$status" -eq 77 ]; then
    skipped+=("$name")
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
}

export POCKETSFX_WINEPREFIX="${TMPDIR:-/tmp}/pocketsfx-wineprefix-$(id -u)-test"
rm -rf "$POCKETSFX_WINEPREFIX" "$POCKETSFX_WINEPREFIX.lock"

step "build win32" scripts/build.sh win32
step "test win32 (Wine)" xvfb-run -a ctest --test-dir build/win32 --output-on-failure -j "$jobs"
step "reproducible stub and preview driver" scripts/check-reproducible.sh
step "wince-check (Windows CE compile and link)" scripts/build.sh wince-check
step "wince-arm-check (stub compiled for ARM)" scripts/build.sh wince-arm-check
step "device build with cegcc (image check, kept copies compared)" scripts/check-device-build.sh
step "build host" scripts/build.sh host
export POCKETSFX_STUB_EXE="$root/build/win32/installer/pocketsfx-stub.exe"
step "test host" ctest --test-dir build/host --output-on-failure -j "$jobs"
step "wince-check stub with the tool (locate, pack --stub, check)" scripts/check-wince-stub.sh
step "device stub with the tool (locate, pack --stub, check)" \
  scripts/check-wince-stub.sh prebuilt/pocketsfx-stub-wince-arm.exe
step "build host-asan" scripts/build.sh host-asan
step "test host-asan" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/host-asan --output-on-failure -j "$jobs"
step "build fuzz" scripts/build.sh fuzz

# Every fuzz target: first its regression inputs (tests/fuzz/NAME/), then a short run on its
# corpus with a fixed seed; the corpora in the repository are left as they are. Crashing inputs
# are kept in build/fuzz/artifacts/.
step "fuzz (${fuzz_seconds}s each)" env POCKETSFX_FUZZ_BUILD=0 POCKETSFX_FUZZ_MERGE=0 \
  POCKETSFX_FUZZ_SEED="${POCKETSFX_FUZZ_SEED:-1}" POCKETSFX_FUZZ_JOBS="${POCKETSFX_FUZZ_JOBS:-2}" \
  POCKETSFX_FUZZ_LOGS="$root/build/fuzz/test-logs" fuzz/run.sh all "$fuzz_seconds"
step "example" env POCKETSFX_SKIP_DEPS=1 scripts/run-example.sh

# The Wine prefix is about 600 MB; the next run makes a fresh one anyway.
WINEPREFIX="$POCKETSFX_WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
rm -rf "$POCKETSFX_WINEPREFIX" "$POCKETSFX_WINEPREFIX.lock"

echo
if [ ${#skipped[@]} -gt 0 ]; then
  printf 'skipped step (not run on this machine): %s\n' "${skipped[@]}"
fi
if [ ${#failures[@]} -gt 0 ]; then
  printf 'failed step: %s\n' "${failures[@]}"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
