#!/bin/sh
# link-with-source-date.sh EPOCH_FILE LINKER ARGUMENTS...
# Runs the linker with SOURCE_DATE_EPOCH set to the number in EPOCH_FILE (written by
# source-date-epoch.cmake), which mingw-w64's ld records as the image's link time instead of the
# clock's.
set -eu
epoch_file=$1
shift
SOURCE_DATE_EPOCH=$(cat "$epoch_file")
export SOURCE_DATE_EPOCH
exec "$@"
