# Reproducible PE32 programs (the win32 build): built from one commit, a program has the same
# bytes on any machine with the same toolchain, in any build folder, at any time.
#
#   pocketsfx_reproducible_pe(TARGET [LIBRARIES lib...])
#
# What would differ otherwise, and what takes its place:
#   - The link time, which mingw-w64's ld writes into the COFF file header and the export
#     directory (and so into the optional header's checksum). The target is linked with
#     SOURCE_DATE_EPOCH set to the time that source-date-epoch.cmake works out (the environment's
#     SOURCE_DATE_EPOCH, else the HEAD commit's time, else 0). That time is worked out again at
#     every build, since a new commit changes it without changing any source, and the target is
#     relinked when it changes.
#   - The source and build folders, which __FILE__ and debug information would carry: mapped to
#     relative paths (-ffile-prefix-map) in the target and in the static LIBRARIES it links.
#   - GCC's random seed, which goes into the names of some generated functions (the static
#     initialiser of a file with no global symbol) and so, through the sections' names, into the
#     order in which ld places code: a fixed seed per source file, its path in the checkout.
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)

function(pocketsfx_reproducible_pe target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES")
  set(epoch_file "${CMAKE_BINARY_DIR}/source-date-epoch")
  if(NOT TARGET pocketsfx-source-date)
    add_custom_target(pocketsfx-source-date
      COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
              "-DOUTPUT=${epoch_file}"
              -P "${PROJECT_SOURCE_DIR}/cmake/source-date-epoch.cmake"
      BYPRODUCTS "${epoch_file}"
      VERBATIM)
  endif()
  add_dependencies(${target} pocketsfx-source-date)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${epoch_file}")
  foreach(language C CXX)
    set_property(TARGET ${target} PROPERTY ${language}_LINKER_LAUNCHER
                 "${PROJECT_SOURCE_DIR}/cmake/link-with-source-date.sh"
                 "${epoch_file}")
  endforeach()

  # GCC before 8 (the device's cegcc has GCC 4.4) has no -ffile-prefix-map; a program built
  # without debug information and without __FILE__ records no path even then.
  check_cxx_compiler_flag("-ffile-prefix-map=/source=." POCKETSFX_HAVE_FILE_PREFIX_MAP)
  foreach(compiled ${target} ${arg_LIBRARIES})
    if(POCKETSFX_HAVE_FILE_PREFIX_MAP)
      target_compile_options(${compiled} PRIVATE
        "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
        "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")
    endif()
    get_target_property(sources ${compiled} SOURCES)
    get_target_property(folder ${compiled} SOURCE_DIR)
    list(FILTER sources INCLUDE REGEX "\\.(c|cc|cpp)$")
    foreach(source ${sources})
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${folder}")
      file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
      set_property(SOURCE "${source}" DIRECTORY "${folder}" APPEND PROPERTY COMPILE_OPTIONS
                   "-frandom-seed=${relative}")
    endforeach()
  endforeach()
endfunction()
