# cegcc's arm-mingw32ce toolchain (GCC 4.4): the installer stub for Windows CE / Windows Mobile on
# ARM, and nothing else of the project (wince/CMakeLists.txt).
#
#   cmake -S . -B build/ce -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-mingw32ce.cmake \
#         -DZLIB_LIBRARY=.../libz.a -DZLIB_INCLUDE_DIR=.../include
#
# CMake's own system name WindowsCE belongs to Microsoft's compiler (Visual Studio or NMake with a
# Windows Mobile SDK); a GNU compiler for Windows CE is configured as the system Windows with
# that compiler, and POCKETSFX_WINCE tells the project that the target is Windows CE.
#
# The tools are settings, so that the wince-check preset runs this same file, and the same
# project code, with mingw-w64's i686 tools standing in for cegcc's:
#   POCKETSFX_CE_TOOL_PREFIX   the tools' common prefix (arm-mingw32ce-; cegcc also installs
#                              them as arm-wince-mingw32ce-)
#   POCKETSFX_CE_C_COMPILER, POCKETSFX_CE_CXX_COMPILER, POCKETSFX_CE_RC_COMPILER,
#   POCKETSFX_CE_DLLTOOL, POCKETSFX_CE_OBJDUMP, POCKETSFX_CE_STRIP
#                              each tool, by default the prefix and the tool's name
#   POCKETSFX_CE_PROCESSOR     the processor the compiler generates code for (arm)
#   POCKETSFX_CE_SYSROOT       the toolchain's target folder (e.g. /opt/mingw32ce/arm-mingw32ce),
#                              where find_package looks for the device's libraries (zlib); when
#                              empty, give ZLIB_LIBRARY and ZLIB_INCLUDE_DIR
set(POCKETSFX_CE_TOOL_PREFIX arm-mingw32ce- CACHE STRING "Prefix of the Windows CE toolchain's tools")
set(POCKETSFX_CE_C_COMPILER ${POCKETSFX_CE_TOOL_PREFIX}gcc CACHE STRING "Windows CE C compiler")
set(POCKETSFX_CE_CXX_COMPILER ${POCKETSFX_CE_TOOL_PREFIX}g++ CACHE STRING "Windows CE C++ compiler")
set(POCKETSFX_CE_RC_COMPILER ${POCKETSFX_CE_TOOL_PREFIX}windres CACHE STRING "Windows CE resource compiler")
set(POCKETSFX_CE_DLLTOOL ${POCKETSFX_CE_TOOL_PREFIX}dlltool CACHE STRING "Windows CE import library tool")
set(POCKETSFX_CE_OBJDUMP ${POCKETSFX_CE_TOOL_PREFIX}objdump CACHE STRING "Windows CE object reader")
set(POCKETSFX_CE_STRIP ${POCKETSFX_CE_TOOL_PREFIX}strip CACHE STRING "Windows CE strip")
set(POCKETSFX_CE_PROCESSOR arm CACHE STRING "Processor of the Windows CE compiler's code")
set(POCKETSFX_CE_SYSROOT "" CACHE PATH "Target folder of the Windows CE toolchain (its libraries)")
# The compiler checks of try_compile read this file again; they need the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  POCKETSFX_CE_TOOL_PREFIX POCKETSFX_CE_C_COMPILER POCKETSFX_CE_CXX_COMPILER
  POCKETSFX_CE_RC_COMPILER POCKETSFX_CE_DLLTOOL POCKETSFX_CE_OBJDUMP POCKETSFX_CE_STRIP
  POCKETSFX_CE_PROCESSOR POCKETSFX_CE_SYSROOT)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${POCKETSFX_CE_PROCESSOR})
set(POCKETSFX_WINCE ON)

set(CMAKE_C_COMPILER ${POCKETSFX_CE_C_COMPILER})
set(CMAKE_CXX_COMPILER ${POCKETSFX_CE_CXX_COMPILER})
set(CMAKE_RC_COMPILER ${POCKETSFX_CE_RC_COMPILER})
set(CMAKE_DLLTOOL ${POCKETSFX_CE_DLLTOOL})
set(CMAKE_OBJDUMP ${POCKETSFX_CE_OBJDUMP})
set(CMAKE_STRIP ${POCKETSFX_CE_STRIP})
# A compiler check links a program with the toolchain's own runtime, which cegcc has; the stub
# itself links with none (wince/CMakeLists.txt).

if(POCKETSFX_CE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH ${POCKETSFX_CE_SYSROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_USE_STATIC_LIBS ON)
