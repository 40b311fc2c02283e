# Installation and the Debian package of the host build: the pocketsfx tool, the two PE32
# programs it ships (the installer stub and the preview driver, both built by the win32 build),
# the device stub (kept prebuilt in prebuilt/), and the author docs.
#
#   cmake --install build/host --prefix STAGE   STAGE/bin/pocketsfx
#                                               STAGE/share/pocketsfx/pocketsfx-stub.exe
#                                               STAGE/share/pocketsfx/pocketsfx-stub-wince-arm.exe
#                                               STAGE/share/pocketsfx/pocketsfx-preview-driver.exe
#                                               STAGE/share/doc/pocketsfx/README.md, docs/,
#                                                 copyright, changelog.gz
#                                               STAGE/share/man/man1/pocketsfx.1.gz
#                                               STAGE/share/bash-completion/completions/pocketsfx
#   cd build/host && cpack -G DEB               pocketsfx_<version>_<arch>.deb (prefix /usr)
#
# The tool finds what it ships in <its own folder>/../share/pocketsfx/, so bin/ and share/ stay
# side by side whatever the CMAKE_INSTALL_*DIR settings say. The README keeps its links to
# docs/ because docs/ is installed beside it.

install(TARGETS pocketsfx RUNTIME DESTINATION bin)

foreach(shipped STUB PREVIEW_DRIVER WINCE_STUB)
  set(file "${POCKETSFX_${shipped}_EXE}")
  if(shipped STREQUAL "WINCE_STUB")
    set(how "it is kept in prebuilt/ (scripts/update-prebuilt.sh makes it)")
  else()
    set(how "build the win32 preset first (scripts/build.sh win32)")
  endif()
  install(CODE "
    if(NOT EXISTS \"${file}\")
      message(FATAL_ERROR \"${file} does not exist: ${how}, or set POCKETSFX_${shipped}_EXE\")
    endif()")
endforeach()
install(FILES "${POCKETSFX_STUB_EXE}" DESTINATION share/pocketsfx RENAME pocketsfx-stub.exe)
install(FILES "${POCKETSFX_WINCE_STUB_EXE}" DESTINATION share/pocketsfx
        RENAME pocketsfx-stub-wince-arm.exe)
install(FILES "${POCKETSFX_PREVIEW_DRIVER_EXE}" DESTINATION share/pocketsfx
        RENAME pocketsfx-preview-driver.exe)

install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION share/doc/pocketsfx)

# What packaging/ adds: the copyright file in Debian's machine-readable form (it also carries the
# project's licence, so LICENSE itself is not installed twice), the changelog and the manual page
# compressed as Debian installs them (gzip -9 -n: no name and no time stamp in the header, so the
# same text gives the same bytes), and the bash completion, which bash-completion loads by the
# command's name.
find_program(POCKETSFX_GZIP gzip REQUIRED)
set(packaging_out "${PROJECT_BINARY_DIR}/packaging")
set(compressed)
foreach(source changelog pocketsfx.1)
  add_custom_command(
    OUTPUT "${packaging_out}/${source}.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/packaging/${source}"
                                       "${packaging_out}/${source}"
    COMMAND "${POCKETSFX_GZIP}" -9 -n -f "${packaging_out}/${source}"
    DEPENDS "${PROJECT_SOURCE_DIR}/packaging/${source}"
    COMMENT "Compressing packaging/${source}"
    VERBATIM)
  list(APPEND compressed "${packaging_out}/${source}.gz")
endforeach()
add_custom_target(pocketsfx-packaging ALL DEPENDS ${compressed})
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${packaging_out}/changelog.gz"
        DESTINATION share/doc/pocketsfx)
install(FILES "${packaging_out}/pocketsfx.1.gz" DESTINATION share/man/man1)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/pocketsfx.bash"
        DESTINATION share/bash-completion/completions RENAME pocketsfx)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION share/doc/pocketsfx/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

set(POCKETSFX_PACKAGE_MAINTAINER "pocketsfx maintainers <pocketsfx@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pocketsfx)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${POCKETSFX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "self-extracting installers for Windows CE and Windows Mobile handhelds")
# Description lines stay within 80 columns, as Debian's tools show them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The pocketsfx tool packs, checks, dry-runs and previews self-extracting\n\
installers for Windows CE / Windows Mobile handhelds on a PC, reading them\n\
exactly as the device's installer reads them.\n\
The package ships the installer stub for the device (ARM, Windows CE) and its\n\
desktop build (a PE32 program to which an application package is appended,\n\
for tests under Wine), the Windows side of the dialog preview, and the author\n\
documentation. The preview runs the stub under Wine, in a bubblewrap sandbox;\n\
signing an installer needs osslsigncode (all suggested packages).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies are read from the tool's own shared libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine, wine32, xvfb, imagemagick, bubblewrap, osslsigncode")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
