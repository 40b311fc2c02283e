#!/usr/bin/env bash
# The device programs kept in prebuilt/ against their digests and a fresh build:
#   - every kept program matches its line in prebuilt/SHA256SUMS;
#   - where cegcc is present (scripts/device-common.sh says how it is found): the toolchain is the
#     one prebuilt/TOOLCHAIN names, the wince-arm preset builds the device stub and the example's
#     application (the build checks each image: machine, subsystem and its version, imports
#     against wince/*.def and cegcc's own import libraries, exports), each built program has the
#     bytes of its kept copy, and the device stub stays within 64 KiB. A source change that
#     alters a program therefore fails here until scripts/update-prebuilt.sh has rewritten the
#     kept copy.
# Exit status 0 when all of it passed, 1 when something failed, 77 when the build could not run
# here (no cegcc or no zlib source; the reason is printed): the kept copies were then checked
# against their digests only.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/device-common.sh

kept=prebuilt
readonly device_stub_limit=65536  # bytes; the device stub stays within 64 KiB
(cd "$kept" && sha256sum --check --strict SHA256SUMS) || {
  echo "FAIL: the kept programs in $kept/ do not match $kept/SHA256SUMS" >&2
  exit 1
}
for entry in "${device_programs[@]}"; do
  name=${entry#* }
  grep -q "  $name\$" "$kept/SHA256SUMS" || { echo "FAIL: $kept/SHA256SUMS has no line for $name" >&2; exit 1; }
done

if ! device_toolchain; then
  echo "not run: the device build needs cegcc and zlib's source: $device_missing"
  exit 77
fi
if ! diff -u "$kept/TOOLCHAIN" <(device_toolchain_description); then
  echo "FAIL: the kept programs were built with the toolchain of $kept/TOOLCHAIN, not this one" >&2
  exit 1
fi
device_build .

failed=0
for entry in "${device_programs[@]}"; do
  built=build/wince-arm/${entry% *}
  name=${entry#* }
  if cmp "$built" "$kept/$name"; then
    echo "$name: a fresh build has the kept bytes ($(stat -c %s "$built") bytes, sha256 $(sha256sum "$built" | cut -d' ' -f1))"
  else
    echo "FAIL: $built ($(stat -c %s "$built") bytes, sha256 $(sha256sum "$built" | cut -d' ' -f1))"
    echo "      differs from the kept $kept/$name ($(stat -c %s "$kept/$name") bytes, sha256 $(sha256sum "$kept/$name" | cut -d' ' -f1))"
    failed=1
  fi
done
stub_size=$(stat -c %s build/wince-arm/wince/pocketsfx-stub-wince.exe)
if [ "$stub_size" -gt "$device_stub_limit" ]; then
  echo "FAIL: the device stub has $stub_size bytes, more than $device_stub_limit"
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  echo "The sources no longer build the kept programs: run scripts/update-prebuilt.sh and commit prebuilt/." >&2
  exit 1
fi
