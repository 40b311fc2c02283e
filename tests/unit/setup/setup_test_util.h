// Helpers for the setup-data tests: platform paths, UTF-16 comparison, setup.ini texts.
#ifndef POCKETSFX_TESTS_UNIT_SETUP_SETUP_TEST_UTIL_H
#define POCKETSFX_TESTS_UNIT_SETUP_SETUP_TEST_UTIL_H

#include <string>
#include <vector>

#include "installer/setup_strings.h"
#include "platform/platform.h"
#include "tests/support/unicode_text.h"

namespace setuptest {

using WString = std::basic_string<WCHAR>;

using testsupport::Wide;

// UTF-16 units of a WCHAR text, comparable with u"" literals on both builds.
inline std::u16string Units(const WCHAR* s) {
  std::u16string out;
  for (; *s != 0; ++s) out.push_back((char16_t)*s);
  return out;
}

// One line "Key=Value" per entry, in the given order, under a "[Strings]" header.
struct KeyValue {
  std::string key;
  std::string value;
};

inline std::string StringsSection(const std::vector<KeyValue>& lines,
                                  const std::string& newline = "\r\n") {
  std::string text = "[Strings]" + newline;
  for (const KeyValue& kv : lines) text += kv.key + "=" + kv.value + newline;
  return text;
}

// Plain ASCII values for all fifteen keys: "<Key> text".
inline std::vector<KeyValue> AllKeys() {
  std::vector<KeyValue> out;
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    std::string key = SetupKeyName(i);
    out.push_back({key, key + " text"});
  }
  return out;
}

}  // namespace setuptest

#endif
