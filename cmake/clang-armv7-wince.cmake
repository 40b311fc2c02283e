# The ARM compile check of the Windows CE stub (preset wince-arm-check): clang compiles every
# source of the stub for 32-bit ARM Windows, in the Windows CE configuration, to ARM COFF objects,
# as a second compiler with ARM's type sizes, alignment and calling convention.
#
# LLVM's Windows ARM target generates Thumb-2 code only (ARMv7), which the ARMv4I processors of
# Windows Mobile devices do not run, and no Windows CE runtime or zlib for ARM is at hand: this is
# a compile check, not a device build, so the project builds the objects and links nothing
# (POCKETSFX_WINCE_LINK OFF). docs/device-build.md says what a link for ARM lacks.
#
# The headers are mingw-w64's, for any processor, followed by the folder of the i686 mingw-w64
# libraries (zlib.h, the only header of theirs that the stub needs) and the i686 mingw-w64 GCC's
# libstdc++ headers (<new>), which are the same for every 32-bit Windows target:
#   POCKETSFX_ARM_SYSTEM_HEADERS, POCKETSFX_ARM_ZLIB_HEADERS, POCKETSFX_ARM_CXX_HEADERS
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(POCKETSFX_WINCE ON)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET armv7-w64-windows-gnu)
set(CMAKE_CXX_COMPILER_TARGET armv7-w64-windows-gnu)
# The resources for ARM too, with LLVM's windres. Its preprocessor is clang, which defines
# __GNUC__; without it resources/installer.rc takes the form written for Microsoft's rc (control
# classes by name), the one llvm-rc reads, so that form is compiled here as well. (llvm-rc keeps
# those names as text where Microsoft's rc stores the predefined classes' atoms; nothing runs
# these objects.)
file(GLOB rc_compilers /usr/bin/llvm-windres /usr/bin/llvm-windres-[0-9]*)
list(APPEND rc_compilers llvm-windres)
list(GET rc_compilers 0 rc_compiler)
set(POCKETSFX_ARM_RC_COMPILER ${rc_compiler} CACHE FILEPATH "LLVM's windres")
set(CMAKE_RC_COMPILER ${POCKETSFX_ARM_RC_COMPILER})
set(CMAKE_RC_FLAGS_INIT "--target=armv7-w64-mingw32 -U__GNUC__")
# The Windows CE import libraries are made for ARM (wince/CMakeLists.txt).
set(CMAKE_DLLTOOL llvm-dlltool)
set(POCKETSFX_WINCE_DLLTOOL_FLAGS -m arm)
# Nothing here links for this target: the compiler checks build a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

file(GLOB cxx_headers /usr/lib/gcc/i686-w64-mingw32/*-posix/include/c++)
list(GET cxx_headers -1 cxx_headers)
set(POCKETSFX_ARM_SYSTEM_HEADERS /usr/share/mingw-w64/include CACHE PATH "mingw-w64 headers")
set(POCKETSFX_ARM_ZLIB_HEADERS /usr/i686-w64-mingw32/include CACHE PATH "The folder of zlib.h")
set(POCKETSFX_ARM_CXX_HEADERS ${cxx_headers} CACHE PATH "libstdc++ headers of mingw-w64's GCC")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES POCKETSFX_ARM_RC_COMPILER
  POCKETSFX_ARM_SYSTEM_HEADERS POCKETSFX_ARM_ZLIB_HEADERS POCKETSFX_ARM_CXX_HEADERS)
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_INIT
      "-isystem ${POCKETSFX_ARM_SYSTEM_HEADERS} -idirafter ${POCKETSFX_ARM_ZLIB_HEADERS}")
endforeach()
string(APPEND CMAKE_CXX_FLAGS_INIT " -idirafter ${POCKETSFX_ARM_CXX_HEADERS}"
                                   " -idirafter ${POCKETSFX_ARM_CXX_HEADERS}/i686-w64-mingw32")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
