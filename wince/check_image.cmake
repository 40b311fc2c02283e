# Checks the Windows CE image of the stub: every import comes from one of LIBRARIES (the
# libraries whose export lists the image was linked against), the image exports exactly the
# functions that the EXPORTS list (a .def file) names, and the subsystem is Windows CE GUI (9).
#   cmake -DIMAGE=EXE -DOBJDUMP=OBJDUMP -DLIBRARIES=coredll,aygshell,... -DEXPORTS=DEF
#         -P check_image.cmake
cmake_minimum_required(VERSION 3.20)
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
execute_process(COMMAND ${CMAKE_COMMAND} -E env OBJDUMP=${OBJDUMP}
                        bash ${source_dir}/scripts/list-imports.sh ${IMAGE}
                OUTPUT_VARIABLE imports RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR imports STREQUAL "")
  message(FATAL_ERROR "no imports could be read from ${IMAGE}")
endif()
set(allowed)
string(REPLACE "," ";" LIBRARIES "${LIBRARIES}")
foreach(library ${LIBRARIES})
  list(APPEND allowed "${library}.dll")
endforeach()
string(REPLACE "\n" ";" imports "${imports}")
set(count 0)
set(bad)
foreach(line ${imports})
  if(line STREQUAL "")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  string(REGEX REPLACE " .*" "" dll "${line}")
  if(NOT dll IN_LIST allowed)
    list(APPEND bad "${line}")
  endif()
endforeach()
if(bad)
  list(JOIN bad "\n  " bad)
  message(FATAL_ERROR "${IMAGE} imports from libraries that Windows CE does not have:\n  ${bad}")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${IMAGE} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT headers MATCHES "\nSubsystem[ \t]+0*9[ \t]")
  message(FATAL_ERROR "${IMAGE} does not have the Windows CE GUI subsystem (9)")
endif()

# The names of the export table: objdump lists them under "[Ordinal/Name Pointer] Table", one
# "[ index] NAME" per line, up to the next empty line.
set(exported)
if(headers MATCHES "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[^\n]*\n)*)")
  string(REGEX MATCHALL "[^ \t\n]+\n" exported "${CMAKE_MATCH_1}")
  string(REPLACE "\n" "" exported "${exported}")
endif()
# The expected names: every line of the list after EXPORTS that is not a comment.
file(STRINGS ${EXPORTS} lines)
set(expected)
set(in_exports OFF)
foreach(line ${lines})
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^;")
    continue()
  elseif(line STREQUAL "EXPORTS")
    set(in_exports ON)
  elseif(in_exports)
    string(REGEX REPLACE "[ \t=@].*" "" name "${line}")
    list(APPEND expected ${name})
  endif()
endforeach()
list(SORT exported)
list(SORT expected)
list(LENGTH expected export_count)
if(NOT exported STREQUAL expected)
  list(JOIN exported " " exported)
  list(JOIN expected " " expected)
  message(FATAL_ERROR "${IMAGE} exports\n  ${exported}\ninstead of the functions of ${EXPORTS}:\n"
                      "  ${expected}")
endif()

list(JOIN allowed ", " allowed)
message(STATUS "${count} imports of ${IMAGE}, all from ${allowed}; ${export_count} exports, "
               "those of ${EXPORTS}; subsystem Windows CE GUI")
