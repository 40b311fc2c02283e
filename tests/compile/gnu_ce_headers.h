// Forced in front of a stub source by the wince_entry_declared tests (tests/extra.cmake):
// mingw-w64's headers as a GNU toolchain for Windows CE whose headers are not mingw-w64's (cegcc's)
// would give them, that is without __MINGW64_VERSION_MAJOR, so that platform/win32/wince.h adds
// none of the declarations it makes for mingw-w64 only.
#include <_mingw.h>
#undef __MINGW64_VERSION_MAJOR
