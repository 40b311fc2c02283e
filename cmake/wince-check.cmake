# The device build's compile-and-link check (preset wince-check): the stub's own mingw-w64 i686
# toolchain, with the binutils that wince/CMakeLists.txt uses to make the Windows CE import
# libraries and to read the image back. Nothing built with it runs; see docs/device-build.md.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686.cmake)
set(CMAKE_DLLTOOL i686-w64-mingw32-dlltool)
set(CMAKE_OBJDUMP i686-w64-mingw32-objdump)
