# Targets beyond the per-folder test executables.
if(POCKETSFX_WIN32)
  # The stand-in application that the Wine end-to-end tests put into their packages.
  add_executable(e2e_app WIN32 ${CMAKE_CURRENT_LIST_DIR}/win32/apps/e2e_app.cpp)
  target_link_options(e2e_app PRIVATE -municode -static -s)
  set_target_properties(e2e_app PROPERTIES
    OUTPUT_NAME e2e_app SUFFIX .exe
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/apps)

  # The example's application, also installed end to end under Wine. The root CMakeLists.txt
  # may add the same folder; whichever comes first defines the target.
  if(NOT TARGET kestrix-app)
    add_subdirectory(${PROJECT_SOURCE_DIR}/examples/kestrix-app ${CMAKE_BINARY_DIR}/tests/kestrix-app)
  endif()

  if(TARGET stub_e2e_tests)
    add_dependencies(stub_e2e_tests pocketsfx-stub e2e_app kestrix-app)
    target_link_libraries(stub_e2e_tests PRIVATE pocketsfx_dialog_driving shell32)
    # A Wine run of the real stub writes nothing into the user's home. It installs the same
    # application as one of stub_e2e's tests: see the lock below.
    add_test(NAME wine_home
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine/home_test.sh $<TARGET_FILE:stub_e2e_tests>)
    set_tests_properties(wine_home PROPERTIES TIMEOUT 1800)
    # An Authenticode-signed installer, signed by the script, installs.
    add_test(NAME wine_signed
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine/signed_install_test.sh
                     $<TARGET_FILE:stub_e2e_tests> $<TARGET_FILE:pocketsfx-stub>
                     ${CMAKE_BINARY_DIR}/tests/apps/e2e_app.exe)
    set_tests_properties(wine_signed PROPERTIES TIMEOUT 1800)
  endif()
  if(TARGET probe_tests)
    add_dependencies(probe_tests pocketsfx-probe)
    target_link_libraries(probe_tests PRIVATE pocketsfx_dialog_driving)
  endif()
  if(TARGET agreement_tests)
    add_dependencies(agreement_tests pocketsfx-stub e2e_app)
    target_link_libraries(agreement_tests PRIVATE pocketsfx_dialog_driving shell32)
  endif()
  # The tests that install into the one program-files folder of the Wine prefix, where the
  # installation folders and a setup.ini left beside them are everyone's: one at a time.
  foreach(test stub_e2e wine_home wine_signed agreement)
    if(TEST ${test})
      set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK wine-program-files)
    endif()
  endforeach()
else()
  # The stub's language base (platform/common/portable.h) as C++03 with the host's C library;
  # a false PSFX_STATIC_ASSERT fails the compile with its own name in the error, also without
  # -pedantic-errors.
  set(probe ${CMAKE_CURRENT_LIST_DIR}/compile/portable_probe.cpp)
  add_test(NAME portable_header
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++03 -pedantic-errors -Werror -Wall -Wextra
                   -Wno-long-long -fsyntax-only -I${PROJECT_SOURCE_DIR} ${probe})
  add_test(NAME portable_header_false_assertion
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++03 -fsyntax-only -I${PROJECT_SOURCE_DIR}
                   -DPORTABLE_PROBE_FALSE_ASSERTION ${probe})
  set_tests_properties(portable_header_false_assertion PROPERTIES
    PASS_REGULAR_EXPRESSION "error:[^\n]*psfx_static_assert_this_must_not_compile")

  # The Windows CE entry and the start-up that calls it compile with a GNU toolchain whose
  # headers are not mingw-w64's (cegcc): WinMain is declared by platform/win32/wince.h for every
  # GNU toolchain, not only where its additions for mingw-w64 apply. mingw-w64's i686 compiler
  # stands in, its headers' version macro taken away.
  find_program(POCKETSFX_MINGW_CXX i686-w64-mingw32-g++-posix i686-w64-mingw32-g++)
  if(POCKETSFX_MINGW_CXX)
    foreach(source installer/entry_win32.cpp wince/crt_startup.cpp)
      get_filename_component(name ${source} NAME_WE)
      add_test(NAME wince_entry_declared_${name}
               COMMAND ${POCKETSFX_MINGW_CXX} -std=c++98 -pedantic-errors -Werror -Wall -Wextra
                       -Wno-long-long -Wno-unused-parameter -fsyntax-only
                       -include ${CMAKE_CURRENT_LIST_DIR}/compile/gnu_ce_headers.h
                       -D_WIN32_WCE=0x501 -DUNDER_CE=0x501 -DWINCE -DUNICODE -D_UNICODE
                       -I${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${source})
    endforeach()
  endif()

  if(TARGET dryrun_tests AND TARGET pocketsfx)
    add_dependencies(dryrun_tests pocketsfx)
  endif()
  if(TARGET agreement_tests AND TARGET pocketsfx)
    add_dependencies(agreement_tests pocketsfx)
  endif()
  if(TARGET profile_tests AND TARGET pocketsfx)
    add_dependencies(profile_tests pocketsfx)
  endif()
  if(TARGET packaging_tests AND TARGET pocketsfx)
    add_dependencies(packaging_tests pocketsfx)
  endif()
  # check and dry-run called in-process, through the tool's own functions.
  if(TARGET differential_tests)
    target_link_libraries(differential_tests PRIVATE pocketsfx_commands)
  endif()
endif()
# The tool's child processes, called in-process.
if(TARGET child_process_tests)
  target_link_libraries(child_process_tests PRIVATE pocketsfx_commands)
endif()
# The preview's screen table is the tool's own code.
if(TARGET preview_screens_tests)
  target_link_libraries(preview_screens_tests PRIVATE pocketsfx_commands)
endif()
