# Turns a compiled .res file into a C++ source holding its bytes:
#   cmake -DINPUT=installer.res -DOUTPUT=installer_res.cpp -P embed_res.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from installer.res by embed_res.cmake. Do not edit.
#include <stddef.h>
#include <stdint.h>

namespace hostdev {
alignas(8) extern const uint8_t kInstallerRes[] = {
  ${bytes}
};
extern const size_t kInstallerResSize = ${size};
}  // namespace hostdev
")
