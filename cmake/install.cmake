# Installation and the Debian package of the host build: the pocketsfx tool, the PE32 programs it
# ships (the device stub and the device probe, kept prebuilt in prebuilt/; the desktop build of
# the stub and the preview driver, both built by the win32 build), and the author docs.
#
#   cmake --install build/host --prefix STAGE   STAGE/bin/pocketsfx
#                                               STAGE/share/pocketsfx/pocketsfx-stub-wince-arm.exe
#                                               STAGE/share/pocketsfx/pocketsfx-stub.exe
#                                               STAGE/share/pocketsfx/pocketsfx-preview-driver.exe
#                                               STAGE/share/pocketsfx/pocketsfx-probe-wince-arm.exe
#                                               STAGE/share/pocketsfx/profiles/default.txt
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

foreach(shipped STUB PREVIEW_DRIVER WINCE_STUB WINCE_PROBE)
  set(file "${POCKETSFX_${shipped}_EXE}")
  if(shipped MATCHES "^WINCE_")
    set(how "it is kept in prebuilt/ (scripts/update-prebuilt.sh makes it)")
  else()
    set(how "build the win32 preset first (scripts/build.sh win32)")
  endif()
  install(CODE "
    if(NOT EXISTS \"${file}\")
      message(FATAL_ERROR \"${file} does not exist: ${how}, or set POCKETSFX_${shipped}_EXE\")
    endif()")
endforeach()
install(FILES "${POCKETSFX_WINCE_STUB_EXE}" DESTINATION share/pocketsfx
        RENAME pocketsfx-stub-wince-arm.exe)
install(FILES "${POCKETSFX_STUB_EXE}" DESTINATION share/pocketsfx RENAME pocketsfx-stub.exe)
install(FILES "${POCKETSFX_PREVIEW_DRIVER_EXE}" DESTINATION share/pocketsfx
        RENAME pocketsfx-preview-driver.exe)
install(FILES "${POCKETSFX_WINCE_PROBE_EXE}" DESTINATION share/pocketsfx
        RENAME pocketsfx-probe-wince-arm.exe)

# The default simulated device, which dry-run, check and preview use without --profile.
install(FILES "${PROJECT_SOURCE_DIR}/profiles/default.txt" DESTINATION share/pocketsfx/profiles)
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
The package ships the installer stub for Windows CE on ARM (a PE32 program to\n\
which an application package is appended) and its desktop build for Wine, the\n\
Windows side of the dialog preview, and the author documentation. The preview\n\
runs the desktop build under Wine, in a bubblewrap sandbox; signing an\n\
installer needs osslsigncode (all suggested packages). The recommended fonts\n\
let the preview show Chinese, Japanese, Korean and Thai.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies are read from the tool's own shared libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine, wine32, xvfb, imagemagick, bubblewrap, osslsigncode")
# The fonts with which the preview draws Chinese, Japanese, Korean and Thai texts
# (tools/preview/fonts.h): small, and without them those texts are empty boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei, fonts-tlwg-loma-ttf")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
