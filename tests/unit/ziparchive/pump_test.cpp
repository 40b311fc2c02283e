// The message pump of extraction and test: a message posted to a window of the thread is
// dispatched while an entry inflates and after each entry the test passes, never during a
// stored copy. On Windows the window is a real message-only window; on the host it is a dialog
// of the simulated device, whose scripted driver also posts messages in the middle of the work.
#include <functional>

#include "platform/platform.h"
#include "tests/unit/ziparchive/zip_fixture.h"
#ifndef _WIN32
#include "platform/host/device.h"
#endif

using namespace testsupport;
using namespace ziptest;

namespace {

const UINT kProbeMessage = WM_USER + 77;

struct Probe {
  bool inCall = false;
  int dispatchedInCall = 0;
  int dispatchedOutside = 0;
  std::string watchedPath;        // file whose size is noted at every dispatch
  std::vector<int64_t> sizesSeen;
};
Probe g_probe;

void OnProbe() {
  if (g_probe.inCall) {
    ++g_probe.dispatchedInCall;
  } else {
    ++g_probe.dispatchedOutside;
  }
  if (!g_probe.watchedPath.empty()) g_probe.sizesSeen.push_back(FileSize(g_probe.watchedPath));
}

std::function<void(HWND)> g_body;

#ifdef _WIN32
LRESULT CALLBACK ProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kProbeMessage) {
    OnProbe();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Runs `body` with a message-only window of this thread.
void WithWindow(std::function<void(HWND)> body) {
  static ATOM atom = 0;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (atom == 0) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ProbeProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"ZipPumpProbe";
    atom = RegisterClassW(&wc);
    ASSERT_NE(atom, 0);
  }
  HWND hwnd = CreateWindowExW(0, L"ZipPumpProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              instance, nullptr);
  ASSERT_NE(hwnd, nullptr);
  body(hwnd);
  DestroyWindow(hwnd);
}
#else
INT_PTR ProbeDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      g_body(hwnd);
      EndDialog(hwnd, 1);
      return TRUE;
    case WM_CLOSE:  // posted by the scripted driver
    case kProbeMessage:
      OnProbe();
      return TRUE;
    default:
      return FALSE;
  }
}

// Runs `body` inside the initialisation of a dialog with no controls.
void WithWindow(std::function<void(HWND)> body) {
  // DLGTEMPLATE, then empty menu and class, the caption "Probe".
  std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  DLGTEMPLATE* d = reinterpret_cast<DLGTEMPLATE*>(t.data());
  d->style = WS_POPUP | WS_CAPTION;
  d->cx = 100;
  d->cy = 50;
  t.push_back(0);
  t.push_back(0);
  for (char c : std::string("Probe")) t.push_back((WORD)c);
  t.push_back(0);
  g_body = body;
  INT_PTR result =
      DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr,
                              ProbeDialogProc, 0);
  g_body = nullptr;
  EXPECT_EQ(result, 1);
}
#endif

// Takes and dispatches what is left in the queue.
void Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

class ZipPump : public ZipFixture {
 protected:
  void SetUp() override { g_probe = Probe(); }
  void TearDown() override {
    g_probe = Probe();
#ifndef _WIN32
    device::SetScript({});
    device::SetFaults(device::Faults());
#endif
    ZipFixture::TearDown();
  }

  // Posts the probe message, runs `call` and notes what was dispatched meanwhile.
  int Probed(HWND hwnd, const std::function<int()>& call) {
    EXPECT_TRUE(PostMessageW(hwnd, kProbeMessage, 0, 0));
    g_probe.inCall = true;
    int status = call();
    g_probe.inCall = false;
    Drain();
    return status;
  }
};

TEST_F(ZipPump, PostedMessageIsDispatchedDuringInflateNotDuringAStoredCopy) {
  Bytes data = PseudoRandom(50000, 3, true);
  ASSERT_EQ(Open(BuildZip({{"deflated", data, 8}, {"stored", data, 0}})), Ok);
  WithWindow([&](HWND hwnd) {
    Bytes out;
    EXPECT_EQ(Probed(hwnd, [&] { return Extract("deflated", &out); }), Ok);
    EXPECT_EQ(out, data);
    EXPECT_EQ(g_probe.dispatchedInCall, 1);
    EXPECT_EQ(g_probe.dispatchedOutside, 0);

    g_probe = Probe();
    EXPECT_EQ(Probed(hwnd, [&] { return Extract("stored", &out); }), Ok);
    EXPECT_EQ(g_probe.dispatchedInCall, 0);
    EXPECT_EQ(g_probe.dispatchedOutside, 1);
  });
}

TEST_F(ZipPump, TestPumpsAfterEachEntryThatPasses) {
  FixtureEntry bad{"bad", ToBytes("bad"), 0};
  bad.corruptCrc = true;
  struct Case {
    const char* what;
    std::vector<FixtureEntry> entries;
    int status;
    int dispatchedInCall;
  } cases[] = {
      {"one stored entry passes", {{"good", ToBytes("good"), 0}}, Ok, 1},
      {"the only entry fails", {bad}, Corrupt, 0},
      {"only directories", {{"d/", {}, 0}}, Ok, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Open(BuildZip(c.entries)), Ok);
    g_probe = Probe();
    WithWindow([&](HWND hwnd) {
      EXPECT_EQ(Probed(hwnd, [&] { return ZIP_TestArchive(archive_); }), c.status);
      EXPECT_EQ(g_probe.dispatchedInCall, c.dispatchedInCall);
      EXPECT_EQ(g_probe.dispatchedInCall + g_probe.dispatchedOutside, 1);
    });
  }
}

TEST_F(ZipPump, QuitMessageIsTakenLikeAnyOther) {
  ASSERT_EQ(Open(BuildZip({{"deflated", PseudoRandom(20000, 4, true), 8}})), Ok);
  WithWindow([&](HWND) {
    EXPECT_TRUE(PostMessageW(nullptr, WM_QUIT, 0, 0));
    EXPECT_EQ(Extract("deflated"), Ok);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  });
}

#ifndef _WIN32
TEST_F(ZipPump, TargetGrowsInPiecesOf4095AndTheLastOneFollowsThePump) {
  // Random data barely compresses, so the inflate loop runs many passes. The driver posts a
  // close request at every other pump, which is the first of each pass (the second finds the
  // queue empty); the dialog notes the target's size each time. Writes to the target go
  // straight to the file (an unbuffered stream, as while the device counts its writes).
  Bytes data = PseudoRandom(50000, 12);
  ASSERT_EQ(Open(BuildZip({{"big", data, 8}})), Ok);
  std::string target = dir_.Join("pumped.bin");
  device::Faults faults;
  faults.countWrites = true;
  faults.shortWritePath = "pumped.bin";
  device::SetFaults(faults);
  std::vector<device::Action> script;
  for (int n = 1; n < 200; n += 2) script.push_back(device::CloseWindow(n));
  device::SetScript(script);
  g_probe.watchedPath = target;
  WithWindow([&](HWND) {
    g_probe.inCall = true;
    EXPECT_EQ(ZIP_ExtractFile(archive_, "big", target.c_str()), Ok);
    g_probe.inCall = false;
  });
  EXPECT_EQ(ReadFileOrDie(target), data);
  ASSERT_GE(g_probe.sizesSeen.size(), 10u);
  for (int64_t size : g_probe.sizesSeen) {
    EXPECT_EQ(size % 4095, 0) << size;
    EXPECT_LT(size, 50000);
  }
  EXPECT_EQ(g_probe.sizesSeen.back(), 50000 / 4095 * 4095);
}
#endif

}  // namespace
