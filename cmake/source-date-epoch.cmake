# Works out the time that the reproducible PE32 programs record as their link time, and writes it
# (seconds since 1970, one line) to OUTPUT, leaving the file untouched when it already holds that
# value so that nothing is relinked:
#
#   cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<file> -P source-date-epoch.cmake
#
# In this order:
#   1. SOURCE_DATE_EPOCH of the build's environment, when set: a distribution's build, which
#      sets it for every package it builds;
#   2. else the committer time of the checkout's HEAD commit: every build of one commit, on any
#      machine, records the same time, and that time still tells which commit it was;
#   3. else 0: a source tree without its history (an unpacked archive) knows no time of its own.
#      A build time would make every build differ; 0 is what ld writes with
#      --no-insert-timestamp, and says plainly that no time was recorded.
cmake_minimum_required(VERSION 3.20)

set(epoch "")
set(origin "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a number of seconds")
  endif()
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(origin "SOURCE_DATE_EPOCH")
endif()
if(epoch STREQUAL "")
  find_program(git git)
  if(git)
    execute_process(COMMAND "${git}" -C "${SOURCE_DIR}" log -1 --format=%ct HEAD
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(epoch "${commit_time}")
      set(origin "the time of the HEAD commit")
    endif()
  endif()
endif()
if(epoch STREQUAL "")
  set(epoch 0)
  set(origin "no SOURCE_DATE_EPOCH and no git history")
endif()

set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL "${epoch}\n")
  file(WRITE "${OUTPUT}" "${epoch}\n")
  message(STATUS "Link time of the PE32 programs: ${epoch} (${origin})")
endif()
