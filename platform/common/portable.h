// The language base of every source of the installer stub. The stub is written in C++03 as both
// compilers for the devices accept it: Microsoft's ARM compiler of Visual Studio 2005/2008 and
// cegcc's GCC 4.4. The host build compiles the same sources as C++17, so everything here is
// valid in both languages. This header gives what C++03 and those compilers' libraries lack:
//
//   - the fixed-width integer types (int8_t ... uint64_t, intptr_t, uintptr_t) and the limits
//     INT32_MAX and SIZE_MAX: from <stdint.h> where the compiler has one; Visual Studio before
//     2010 has none, and gets typedefs of its own types with the same sizes;
//   - PSFX_STATIC_ASSERT, a compile-time assertion that needs no C++11.
//
// The null pointer is written NULL (from <stddef.h>).
#ifndef POCKETSFX_PLATFORM_COMMON_PORTABLE_H
#define POCKETSFX_PLATFORM_COMMON_PORTABLE_H

#include <limits.h>
#include <stddef.h>

#if defined(_MSC_VER) && _MSC_VER < 1600
// The types of Visual Studio 2010's <stdint.h>. intptr_t and uintptr_t come with <stddef.h>.
typedef signed char int8_t;
typedef unsigned char uint8_t;
typedef short int16_t;
typedef unsigned short uint16_t;
typedef int int32_t;
typedef unsigned int uint32_t;
typedef long long int64_t;
typedef unsigned long long uint64_t;
#else
// C99 hides the limit macros from C++ unless asked for them; C++11 always has them.
#ifndef __STDC_LIMIT_MACROS
#define __STDC_LIMIT_MACROS
#endif
#include <stdint.h>
#endif

// Where <stdint.h> was read before this header without the limit macros, or is missing.
#ifndef INT32_MAX
#define INT32_MAX 2147483647
#endif
#ifndef SIZE_MAX
#define SIZE_MAX ((size_t)-1)
#endif

// PSFX_STATIC_ASSERT(condition, name) does not compile when the integral constant `condition` is
// false: the array type it declares then has a negative size. `name` says what is asserted, in
// the error message too, and must be unique in its scope. For namespace scope (a declaration at
// block scope would be an unused local type).
#define PSFX_STATIC_ASSERT(condition, name) \
  typedef char psfx_static_assert_##name[(condition) ? 1 : -1]

// The sizes every format reader of the stub relies on.
PSFX_STATIC_ASSERT(sizeof(int8_t) == 1 && sizeof(uint8_t) == 1, int8_is_one_byte);
PSFX_STATIC_ASSERT(sizeof(int16_t) == 2 && sizeof(uint16_t) == 2, int16_is_two_bytes);
PSFX_STATIC_ASSERT(sizeof(int32_t) == 4 && sizeof(uint32_t) == 4, int32_is_four_bytes);
PSFX_STATIC_ASSERT(sizeof(int64_t) == 8 && sizeof(uint64_t) == 8, int64_is_eight_bytes);
PSFX_STATIC_ASSERT(sizeof(intptr_t) == sizeof(void*) && sizeof(uintptr_t) == sizeof(void*),
                   intptr_holds_a_pointer);

#endif
