// The program's resources on the simulated device: the compiled installer.rc, found with
// FindResourceW and read with LoadResource/SizeofResource/LockResource.
#include <string.h>

#include "tests/host/platform_host/device_fixture.h"

namespace {

// Reads resources through the calls a program would use and compares their bytes with fixed
// expectations. Load runs the chain of find, size, load and lock and returns a Found, whose null
// data means that the resource was not found. Dialog bytes go on to device::ParseTemplate, while
// icon and marker bytes are picked apart with Le16 and Le32. The tests check for null data before
// they read, since those helpers do no checking of their own.
struct Found {
  const uint8_t* data = nullptr;
  DWORD size = 0;
};

// The result only points at the resource and owns nothing, so callers have nothing to release.
Found Load(LPCWSTR name, LPCWSTR type) {
  Found f;
  HRSRC r = FindResourceW(nullptr, name, type);
  if (r == nullptr) return f;
  f.size = SizeofResource(nullptr, r);
  f.data = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, r)));
  return f;
}

// Putting the value together byte by byte works at any address and on any host byte order: the
// bytes 01 02 give 0x0201.
uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return (uint32_t)Le16(p) | ((uint32_t)Le16(p + 2) << 16); }

// One row of the expected dialog. A control's title is either text or the number of a resource,
// and titleOrdinal is -1 when it is text.
struct ExpectedControl {
  int id;
  const char* className;
  const char* text;
  int titleOrdinal;
  short x, y, cx, cy;
  DWORD style;
};

// Dialog template 103 exactly as the installer's dialog needs it.
TEST(HostResources, Dialog103IsTheInstallerTemplate) {
  Found t = Load(MAKEINTRESOURCEW(103), RT_DIALOG);
  ASSERT_NE(t.data, nullptr);
  WORD language = 0;
  ASSERT_TRUE(device::ResourceLanguage(MAKEINTRESOURCEW(103), RT_DIALOG, &language));
  EXPECT_EQ(language, 1033);
  device::DialogInfo info;
  ASSERT_TRUE(device::ParseTemplate(t.data, t.size, &info));
  EXPECT_EQ(info.style, 0x90C00248u);
  EXPECT_EQ(info.exStyle, 0x80000000u);
  EXPECT_EQ(info.x, 0);
  EXPECT_EQ(info.y, 0);
  EXPECT_EQ(info.cx, 156);
  EXPECT_EQ(info.cy, 129);
  EXPECT_EQ(info.caption, "Quenlo Setup");
  EXPECT_EQ(info.pointSize, 8);
  EXPECT_EQ(info.face, "MS Shell Dlg");
  EXPECT_EQ(info.className, "");
  // The rows stand in the order of the template and are compared by position, so a control that
  // moved fails even if its content is unchanged.
  const ExpectedControl expected[] = {
      {-1, "static", "", 101, 7, 3, 20, 20, 0x50000803},
      {1004, "static", "Kestrix Setup", -1, 39, 8, 106, 8, 0x50020080},
      {1005, "static", "Install Kestrix to", -1, 2, 26, 142, 11, 0x50020000},
      {1000, "button", "Install", -1, 2, 57, 70, 20, 0x50010000},
      {2, "button", "Cancel", -1, 84, 57, 70, 20, 0x50010000},
      {1001, "msctls_progress32", "", -1, 2, 84, 152, 9, 0x50800000},
      {1002, "combobox", "", -1, 2, 37, 152, 30, 0x50210003},
      {1003, "static", "", -1, 2, 98, 152, 19, 0x50020000},
  };
  // The loop indexes eight controls, so a wrong count has to end the test here.
  ASSERT_EQ(info.controls.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i + 1);
    const device::ControlInfo& c = info.controls[i];
    const ExpectedControl& e = expected[i];
    EXPECT_EQ(c.id, e.id);
    // Class names may be spelt in any case, so they are lowered before comparing. The cast matters
    // because tolower is undefined for negative char values.
    std::string lower;
    for (char ch : c.className) lower += (char)tolower((unsigned char)ch);
    EXPECT_EQ(lower, e.className);
    EXPECT_EQ(c.text, e.text);
    EXPECT_EQ(c.titleOrdinal, e.titleOrdinal);
    EXPECT_EQ(c.x, e.x);
    EXPECT_EQ(c.y, e.y);
    EXPECT_EQ(c.cx, e.cx);
    EXPECT_EQ(c.cy, e.cy);
    EXPECT_EQ(c.style, e.style);
    EXPECT_EQ(c.exStyle, 0u);
  }
  // Static, button and combo box classes are atoms in the binary template, not names: the
  // parser reports atoms in lower case, names as spelt.
  EXPECT_EQ(info.controls[0].className, "static");
  EXPECT_EQ(info.controls[3].className, "button");
  EXPECT_EQ(info.controls[6].className, "combobox");
}

TEST(HostResources, IconGroup101HasThreeEightBitImages) {
  Found group = Load(MAKEINTRESOURCEW(101), RT_GROUP_ICON);
  ASSERT_NE(group.data, nullptr);
  // The header is six bytes long, and its type and count are read next, so a shorter resource has
  // to stop here.
  ASSERT_GE(group.size, 6u);
  EXPECT_EQ(Le16(group.data + 2), 1);  // icons
  ASSERT_EQ(Le16(group.data + 4), 3);
  // Each image has a 14-byte entry after the header, 6 + 3 * 14 = 48 bytes in all. This makes the
  // reads in the loop stay in range, the last entry covering bytes 34 to 47.
  ASSERT_EQ(group.size, 6u + 3 * 14);
  const int sizes[] = {16, 32, 48};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(sizes[i]);
    const uint8_t* entry = group.data + 6 + 14 * i;
    EXPECT_EQ(entry[0], sizes[i]);
    EXPECT_EQ(entry[1], sizes[i]);
    EXPECT_EQ(Le16(entry + 6), 8);  // bits per pixel
    // The group holds no pixels. The last field of an entry is the id of a separate RT_ICON
    // resource, and the entry's length field must agree with that resource's size.
    uint16_t iconId = Le16(entry + 12);
    Found image = Load(MAKEINTRESOURCEW(iconId), RT_ICON);
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(image.size, Le32(entry + 8));
    // The image is a DIB: BITMAPINFOHEADER with twice the height (colour + mask), 8 bits.
    EXPECT_EQ(Le32(image.data), 40u);
    EXPECT_EQ((int)Le32(image.data + 4), sizes[i]);
    EXPECT_EQ((int)Le32(image.data + 8), 2 * sizes[i]);
    EXPECT_EQ(Le16(image.data + 14), 8);
  }
}

TEST(HostResources, HighResolutionMarker) {
  Found marker = Load(u"HI_RES_AWARE", u"CEUX");
  ASSERT_NE(marker.data, nullptr);
  ASSERT_EQ(marker.size, 2u);
  EXPECT_EQ(Le16(marker.data), 1);
  // Names compare without regard to case, as on Windows.
  EXPECT_NE(Load(u"hi_res_aware", u"ceux").data, nullptr);
  // A name made of # and digits means the integer id, and 5 is the value of RT_DIALOG, so this
  // finds the same dialog as MAKEINTRESOURCEW(103).
  EXPECT_NE(Load(u"#103", MAKEINTRESOURCEW(5)).data, nullptr);
}

TEST(HostResources, MissingResources) {
  // Dialogs exist but none numbered 104, so the name is reported missing. The next lookup uses an
  // id that does exist, under a type the program has none of, and the type is reported instead.
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(104), RT_DIALOG), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(103), MAKEINTRESOURCEW(6)), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND);
  // A failed find can be passed on: the null handle gives null and a size of 0.
  EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
}

}  // namespace
