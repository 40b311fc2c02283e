// Shared helpers of the simulated-device tests: UTF-16 literals from UTF-8, and a fixture that
// opens a fresh device in a scratch folder.
#ifndef POCKETSFX_TESTS_PLATFORM_HOST_FIXTURE_H
#define POCKETSFX_TESTS_PLATFORM_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "platform/host/device.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"
#include "tests/support/unicode_text.h"

namespace devtest {

using testsupport::U8;
using testsupport::W;

// A fresh device with one storage card in a scratch folder; closed at the end of the test.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenDevice(); }
  void TearDown() override { device::Close(); }

  void OpenDevice(device::Settings settings = device::Settings()) {
    settings.root = dir_.Join("device");
    if (settings.storageCards.empty()) settings.storageCards = {"Storage Card"};
    std::string error;
    ASSERT_TRUE(device::Open(settings, &error)) << error;
  }
  // Host path of a device path below the root (no checks).
  std::string Host(const std::string& relative) const { return device::Root() + "/" + relative; }
  bool TranscriptHas(const std::string& line) const {
    for (const std::string& l : device::TranscriptLines()) {
      if (l == line) return true;
    }
    return false;
  }

  testsupport::TempDir dir_;
};

}  // namespace devtest

#endif
