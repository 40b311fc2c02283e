// The dialog manager of the simulated device: template parsing, controls, the modal loop, the
// scripted driver (also in the middle of a message pump) and the transcript.
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "tests/host/platform_host/device_fixture.h"

namespace {

using devtest::DeviceTest;
using devtest::U8;
using devtest::W;

// --- a writer of standard dialog templates ---

class TemplateWriter {
 public:
  // Writes the fixed head of a standard template in field order: styles, control count, position
  // and size, menu, class, caption and, if the style asks for it, the font. `count` is written as
  // given and not compared with the Item calls that follow, so the caller must keep the two equal.
  void Header(DWORD style, DWORD exStyle, WORD count, short x, short y, short cx, short cy,
              const char16_t* caption, WORD pointSize = 0, const char16_t* face = nullptr) {
    Dword(style);
    Dword(exStyle);
    Word(count);
    Word((WORD)x);
    Word((WORD)y);
    Word((WORD)cx);
    Word((WORD)cy);
    Word(0);  // no menu
    Word(0);  // default class
    Text(caption);
    // The font part is present only when the style has DS_SETFONT, so the bit decides where the
    // first item starts. A caller that sets it must pass a face as well, because Text reads
    // through the pointer.
    if ((style & DS_SETFONT) != 0) {
      Word(pointSize);
      Text(face);
    }
  }
  // `classAtom` 0x80..0x85, or 0 with `className`; `titleOrdinal` >= 0 for an ordinal title.
  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom,
            const char16_t* className, const char16_t* title, int titleOrdinal = -1,
            const std::vector<uint8_t>& creationData = {}) {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    // The zero bytes just added bring the item to a four-byte boundary, counted from the start of
    // the buffer. In SmallTemplate the header takes 52 bytes and the OK button 30, which makes 82,
    // so two bytes are added and the edit control starts at 84.
    Dword(style);
    Dword(0);
    Word((WORD)x);
    Word((WORD)y);
    Word((WORD)cx);
    Word((WORD)cy);
    Word(id);
    // A class or title is either a zero-terminated string or the word 0xFFFF followed by a number.
    // The marker tells a reader which of the two forms comes next.
    if (classAtom != 0) {
      Word(0xFFFF);
      Word(classAtom);
    } else {
      Text(className);
    }
    if (titleOrdinal >= 0) {
      Word(0xFFFF);
      Word((WORD)titleOrdinal);
    } else {
      Text(title);
    }
    // The count is in bytes and leaves out the count word itself: {1, 2, 3, 4} gives a count of 4
    // and then the four bytes. Without creation data the item ends with a zero word.
    Word((WORD)creationData.size());
    bytes.insert(bytes.end(), creationData.begin(), creationData.end());
  }
  // The finished template; tests pass its data and size to ParseTemplate, or only its data to the
  // dialog call. The pointer is good only while the vector lives and does not grow.
  std::vector<uint8_t> bytes;

 private:
  // Low byte first, whatever the byte order of the host.
  void Word(WORD v) {
    bytes.push_back((uint8_t)v);
    bytes.push_back((uint8_t)(v >> 8));
  }
  // Low word first, so 0xFFFF0001 becomes the bytes 01 00 FF FF.
  void Dword(DWORD v) {
    Word((WORD)v);
    Word((WORD)(v >> 16));
  }
  // Copies UTF-16 units up to the zero and then writes the zero too, so an empty string still
  // takes one word. `s` must not be null.
  void Text(const char16_t* s) {
    for (; *s != 0; ++s) Word(*s);
    Word(0);
  }
};

// The style bits shared by the controls below; the Expected table uses the same constant, so both
// sides change together.
const DWORD kChild = WS_CHILD | WS_VISIBLE;

// A small template with every class, by atom and by name, an ordinal title and creation data.
std::vector<uint8_t> SmallTemplate() {
  TemplateWriter w;
  // The count of 8 must match the Item calls below. The caption ends in a non-ASCII letter so that
  // the conversion to UTF-8 is tested too.
  w.Header(WS_POPUP | WS_CAPTION | DS_SETFONT, 0, 8, 1, 2, 100, 80, u"Tiny \u00e9", 9, u"Tahoma");
  w.Item(kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 1, 1, 30, 12, 10, 0x80, nullptr, u"OK");
  // The four bytes of creation data sit between this item and the next; a parser that failed to
  // skip them would misread the controls that follow.
  w.Item(kChild, 1, 15, 30, 12, 11, 0x81, nullptr, u"edit text", -1, {1, 2, 3, 4});
  // The title may be null here because an ordinal is given, and Item then does not call Text for
  // it. The id 0xFFFF is expected back as -1.
  w.Item(kChild | SS_ICON, 1, 30, 20, 20, 0xFFFF, 0, u"Static", nullptr, 101);
  w.Item(kChild, 1, 50, 30, 30, 13, 0x83, nullptr, u"");
  w.Item(kChild, 40, 1, 8, 40, 14, 0x84, nullptr, u"");
  w.Item(kChild | CBS_DROPDOWNLIST, 40, 50, 50, 40, 15, 0, u"COMBOBOX", u"");
  w.Item(kChild | CBS_DROPDOWNLIST | CBS_SORT, 40, 60, 50, 40, 16, 0x85, nullptr, u"");
  w.Item(kChild | WS_BORDER, 1, 70, 90, 8, 20, 0, u"msctls_progress32", u"");
  // Padding goes before an item and not after it, so the buffer ends with the last item's own
  // count word. Any shorter prefix is therefore incomplete, which the truncation test relies on.
  return w.bytes;
}

TEST(HostDialogTemplate, ParsesEveryControl) {
  std::vector<uint8_t> t = SmallTemplate();
  device::DialogInfo info;
  ASSERT_TRUE(device::ParseTemplate(t.data(), t.size(), &info));
  // The parser reports texts in UTF-8: U+00E9 comes back as the two bytes C3 A9.
  EXPECT_EQ(info.caption, "Tiny \xC3\xA9");
  EXPECT_EQ(info.pointSize, 9);
  EXPECT_EQ(info.face, "Tahoma");
  EXPECT_EQ(info.x, 1);
  EXPECT_EQ(info.cy, 80);
  // One row for each control in template order. Classes given by atom are expected as lower-case
  // names, while classes given by name keep the template's spelling, as in "Static" and
  // "COMBOBOX".
  struct Expected {
    int id;
    const char* className;
    const char* text;
    int ordinal;
    DWORD style;
  } expected[] = {
      {10, "button", "OK", -1, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON},
      {11, "edit", "edit text", -1, kChild},
      {-1, "Static", "", 101, kChild | SS_ICON},
      {13, "listbox", "", -1, kChild},
      {14, "scrollbar", "", -1, kChild},
      {15, "COMBOBOX", "", -1, kChild | CBS_DROPDOWNLIST},
      {16, "combobox", "", -1, kChild | CBS_DROPDOWNLIST | CBS_SORT},
      {20, "msctls_progress32", "", -1, kChild | WS_BORDER},
  };
  // Fatal on a mismatch, because the loop below indexes eight entries without a further check.
  ASSERT_EQ(info.controls.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(info.controls[i].id, expected[i].id);
    EXPECT_EQ(info.controls[i].className, expected[i].className);
    EXPECT_EQ(info.controls[i].text, expected[i].text);
    EXPECT_EQ(info.controls[i].titleOrdinal, expected[i].ordinal);
    EXPECT_EQ(info.controls[i].style, expected[i].style);
  }
  // The height is the last of the four coordinates, so this catches a field that was skipped or
  // swapped: the scroll bar was written as 40, 1, 8, 40.
  EXPECT_EQ(info.controls[4].cy, 40);

  // Without DS_SETFONT there is no font part.
  TemplateWriter plain;
  // `info` still holds the first result, with point size 9 and eight controls. The checks below
  // thus also show that a new parse replaces old values and does not add to them.
  plain.Header(WS_POPUP, 0, 1, 0, 0, 10, 10, u"P");
  plain.Item(kChild, 0, 0, 5, 5, 7, 0x82, nullptr, u"s");
  ASSERT_TRUE(device::ParseTemplate(plain.bytes.data(), plain.bytes.size(), &info));
  EXPECT_EQ(info.pointSize, 0);
  ASSERT_EQ(info.controls.size(), 1u);
  EXPECT_EQ(info.controls[0].text, "s");
}

// Every cut of a template fails cleanly without reading past the given size (the copy has
// exactly that size, so a sanitizer build catches any read beyond it).
TEST(HostDialogTemplate, TruncatedTemplatesAreRefused) {
  std::vector<uint8_t> t = SmallTemplate();
  for (size_t size = 1; size < t.size(); ++size) {  // 0 would mean "size unknown"
    SCOPED_TRACE(size);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size > 0 ? size : 1]);
    memcpy(copy.get(), t.data(), size);
    device::DialogInfo info;
    EXPECT_FALSE(device::ParseTemplate(copy.get(), size, &info));
  }
}

// Each template has one thing wrong: an atom just past the last known one (0x85), a class name
// that is not supported, and a head whose words 1 and 0xFFFF mark the extended format.
TEST(HostDialogTemplate, UnknownClassesAndExtendedTemplatesAreRefused) {
  TemplateWriter atom;
  atom.Header(WS_POPUP, 0, 1, 0, 0, 10, 10, u"");
  atom.Item(kChild, 0, 0, 5, 5, 7, 0x86, nullptr, u"");
  TemplateWriter name;
  name.Header(WS_POPUP, 0, 1, 0, 0, 10, 10, u"");
  name.Item(kChild, 0, 0, 5, 5, 7, 0, u"SysListView32", u"");
  TemplateWriter extended;
  extended.Header(0xFFFF0001u, 0, 0, 0, 0, 10, 10, u"");
  device::DialogInfo info;
  EXPECT_FALSE(device::ParseTemplate(atom.bytes.data(), atom.bytes.size(), &info));
  EXPECT_FALSE(device::ParseTemplate(name.bytes.data(), name.bytes.size(), &info));
  EXPECT_FALSE(device::ParseTemplate(extended.bytes.data(), extended.bytes.size(), &info));
  // The dialog call reports the same refusals as -1. It gets no size, unlike ParseTemplate, so it
  // has to find the end of the template from the contents alone.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr,
                                    reinterpret_cast<LPCDLGTEMPLATEW>(name.bytes.data()),
                                    nullptr, nullptr, 0),
            -1);
}

// --- running dialogs ---

std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> g_handler;

// The dialog call takes a plain function pointer, which cannot carry captured state, so this
// forwards to whatever handler the test has set. With no handler it answers 0, meaning the message
// was not handled.
INT_PTR TestProc(HWND h, UINT m, WPARAM w, LPARAM l) { return g_handler ? g_handler(h, m, w, l) : 0; }

const DLGTEMPLATE* Template103() {
  HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(103), RT_DIALOG);
  return static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(nullptr, r)));
}

// Dispatches until the queue is empty, so a call that finds messages makes one more PeekMessageW
// call than it finds. Dispatching can enter the dialog procedure again while its caller is still
// inside it.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// A stand-in for the installer's dialog procedure on template 103. The Install command pumps
// the queue ten times while moving the progress bar, as an extraction does.
class InstallerLike {
 public:
  std::vector<std::string> events;
  // Counts from 1 once Install runs, to match the pump numbers that scripts use; -1 before that.
  int currentPump = -1;
  bool installing = false;
  // Set by a nested Cancel command and read by the Install loop further up the stack; it is how
  // the loop learns that it must stop.
  bool cancelled = false;
  // When false, WM_CLOSE is reported as not handled, and the dialog manager then cancels the
  // dialog with result 2.
  bool handleClose = true;
  HWND foreground = nullptr;

  INT_PTR Handle(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
      case WM_INITDIALOG: {
        // 0x2D contains SHIDIF_DONEBUTTON, which gives the dialog its caption OK button. Template
        // 103 has no control with id 1, so pressing IDOK depends on this call.
        SHINITDLGINFO sh = {SHIDIM_FLAGS, h, 0x2D};
        SHInitDialog(&sh);
        SetWindowTextW(h, u"Quenlo Setup");
        SetWindowTextW(GetDlgItem(h, 1004), u"Quenlo Setup");
        SendMessageW(GetDlgItem(h, 1002), CB_ADDSTRING, 0, (LPARAM)u"\\Program Files\\Quenlo");
        SendMessageW(GetDlgItem(h, 1002), CB_ADDSTRING, 0,
                     (LPARAM)u"\\Storage Card\\Program Files\\Quenlo");
        // Selecting by message sends no command to the procedure: the scripted run sees just one
        // "command 1002", and that one comes from the driver.
        SendMessageW(GetDlgItem(h, 1002), CB_SETCURSEL, 0, 0);
        foreground = GetForegroundWindow();
        return TRUE;
      }
      case WM_CLOSE:
        if (!handleClose) return FALSE;
        // 16 differs from the results of OK (1) and Cancel (2), so a test can tell which way the
        // dialog ended.
        EndDialog(h, 16);
        return TRUE;
      case WM_COMMAND: {
        // Only the id in the low word is looked at; the notification code in the high word is
        // ignored, so a selection change in the combo box is recorded like a button press.
        int id = LOWORD(w);
        std::string event = "command " + std::to_string(id);
        if (installing) event += " in pump " + std::to_string(currentPump);
        events.push_back(event);
        if (id == IDOK) {
          EndDialog(h, 1);
          return TRUE;
        }
        // This can run inside the Pump call of Install. EndDialog does not unwind that call, so
        // the flag has to be set for the loop to stop.
        if (id == IDCANCEL) {
          cancelled = true;
          EndDialog(h, 2);
          return FALSE;
        }
        // A second press while the loop is pumping is recorded but does not start a nested
        // installation.
        if (id == 1000 && !installing) return Install(h);
        return FALSE;
      }
      default:
        return FALSE;
    }
  }

 private:
  INT_PTR Install(HWND h) {
    installing = true;
    HWND bar = GetDlgItem(h, 1001);
    SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 180));
    // The flag is checked after each pump and before the next step. With Cancel in pump 3, `i` is
    // 2: position 2 has been set and position 3 never is.
    for (int i = 0; i < 10 && !cancelled; ++i) {
      SendMessageW(bar, PBM_SETPOS, (WPARAM)i, 0);
      currentPump = i + 1;
      Pump();
    }
    installing = false;
    // Leaves before the message box and the second EndDialog, so the result 2 set by Cancel is not
    // followed by a 1.
    if (cancelled) return FALSE;
    MessageBoxW(h, u"Installed.", u"Quenlo Setup", MB_ICONINFORMATION);
    EndDialog(h, 1);
    return TRUE;
  }
};

class DialogTest : public DeviceTest {
 protected:
  // The device must be open before InitCommonControls, since the registration belongs to the open
  // device; without it template 103 fails on its progress bar. The handler uses `probe_` through
  // `this`, so a test may assign a new probe without setting the handler again.
  void SetUp() override {
    DeviceTest::SetUp();
    InitCommonControls();
    g_handler = [this](HWND h, UINT m, WPARAM w, LPARAM l) { return probe_.Handle(h, m, w, l); };
  }
  // Handlers capture the fixture or locals of the test body by reference, and those locals are
  // gone by now. The handler is dropped before the device closes so that nothing can call it any
  // more.
  void TearDown() override {
    g_handler = nullptr;
    DeviceTest::TearDown();
  }
  // Returns the value given to EndDialog, or -1 when the dialog could not be made or the script
  // ran out.
  INT_PTR Run() { return DialogBoxIndirectParamW(nullptr, Template103(), nullptr, TestProc, 0); }
  InstallerLike probe_;
};

TEST_F(DialogTest, ScriptedRunRecordsWhatTheUserSees) {
  // Drops what was recorded before the dialog, because the whole transcript is compared below.
  device::ClearTranscript();
  device::SetScript({device::Select(1002, 1), device::Press(1000)});
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(device::PendingActions(), 0u);
  // WM_INITDIALOG's own lines come first; then the dialog as the user first sees it, with the
  // texts it set (1005 keeps the template's text: this procedure leaves it alone).
  std::vector<std::string> expected = {
      "shinitdialog flags 0x2d",
      "caption \"Quenlo Setup\"",
      "text 1004 \"Quenlo Setup\"",
      "list 1002 add \"\\\\Program Files\\\\Quenlo\"",
      "list 1002 add \"\\\\Storage Card\\\\Program Files\\\\Quenlo\"",
      "list 1002 select 0 \"\\\\Program Files\\\\Quenlo\"",
      "dialog \"Quenlo Setup\" style 0x90c00248 (8 controls)",
      "control -1 static #101 style 0x50000803 at 7,3 20x20",
      "control 1004 static \"Quenlo Setup\" style 0x50020080 at 39,8 106x8",
      "control 1005 static \"Install Kestrix to\" style 0x50020000 at 2,26 142x11",
      "control 1000 button \"Install\" style 0x50010000 at 2,57 70x20",
      "control 2 button \"Cancel\" style 0x50010000 at 84,57 70x20",
      "control 1001 MSCTLS_PROGRESS32 \"\" style 0x50800000 at 2,84 152x9",
      "control 1002 combobox \"\" style 0x50210003 at 2,37 152x30",
      "control 1003 static \"\" style 0x50020000 at 2,98 152x19",
      "driver: select 1002 1",
      "list 1002 select 1 \"\\\\Storage Card\\\\Program Files\\\\Quenlo\"",
      "driver: press 1000",
      "progress 1001 range 0..180",
  };
  // One position for each of the ten pumps, 0 to 9; the bar stays far below its maximum of 180.
  for (int i = 0; i < 10; ++i) expected.push_back("progress 1001 pos " + std::to_string(i));
  expected.push_back("messagebox info owner dialog \"Quenlo Setup\" \"Installed.\" -> IDOK");
  expected.push_back("enddialog 1");
  expected.push_back("dialog closed 1");
  EXPECT_EQ(device::TranscriptLines(), expected);
  // Neither event has a pump suffix, as both commands arrive before Install sets its flag.
  EXPECT_EQ(probe_.events, (std::vector<std::string>{"command 1002", "command 1000"}));
  EXPECT_NE(probe_.foreground, nullptr);
  EXPECT_EQ(GetForegroundWindow(), nullptr);  // the dialog has gone

  device::DialogInfo info;
  // The record of the dialog outlives its window, so final texts, selection and progress can be
  // read after the run.
  ASSERT_TRUE(device::LastDialog(&info));
  EXPECT_FALSE(info.open);
  EXPECT_EQ(info.result, 1);
  EXPECT_TRUE(info.shInitDialog);
  EXPECT_EQ(info.shInitFlags, 0x2Du);
  EXPECT_EQ(info.caption, "Quenlo Setup");
  // Controls are in template order, as in the transcript above: index 5 is the progress bar 1001
  // and index 6 the combo box 1002.
  EXPECT_EQ(info.controls[6].items.size(), 2u);
  EXPECT_EQ(info.controls[6].selection, 1);
  EXPECT_EQ(info.controls[5].position, 9);
  EXPECT_EQ(info.controls[5].rangeMax, 180);
  ASSERT_EQ(device::MessageBoxes().size(), 1u);
  EXPECT_EQ(device::MessageBoxes()[0].type, MB_ICONINFORMATION);

  std::string file = dir_.Join("transcript.txt");
  ASSERT_TRUE(device::WriteTranscript(file));
  EXPECT_EQ(testsupport::ToString(testsupport::ReadFileOrDie(file)), device::Transcript());
}

// An action "after the n-th pump" arrives while the Install command pumps the queue.
TEST_F(DialogTest, CommandsArriveDuringAPump) {
  // The 3 holds Cancel back until the third pump, although Install is already running by then.
  device::SetScript({device::Press(1000), device::Press(IDCANCEL, 3)});
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(probe_.events, (std::vector<std::string>{"command 1000", "command 2 in pump 3"}));
  std::vector<std::string> lines = device::TranscriptLines();
  // Gives the index of the first equal line, or the number of lines if there is none; the check
  // for "pos 3" uses the latter to show that a line is absent.
  auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(at("progress 1001 pos 2"), at("driver: press 2"));
  EXPECT_LT(at("driver: press 2"), at("enddialog 2"));
  EXPECT_EQ(at("progress 1001 pos 3"), (ptrdiff_t)lines.size());  // the command stopped
  // Pumps 1 and 2 found nothing; pump 3 took the press and then looked once more.
  EXPECT_EQ(device::PumpCount(), 4u);
}

// A stand-in for an extraction: Install writes `files` files below \Temp, pumping the queue
// after each, and stops before the next file once Cancel has come.
struct FileWriter {
  int files = 5;
  bool cancelled = false;
  std::vector<std::string> events;
  INT_PTR Handle(HWND h, UINT m, WPARAM w, LPARAM) {
    // True for WM_INITDIALOG and false for other messages that are not commands.
    if (m != WM_COMMAND) return m == WM_INITDIALOG;
    int id = LOWORD(w);
    if (id == IDCANCEL) {
      cancelled = true;
      events.push_back("cancel after " + std::to_string(written));
      EndDialog(h, 2);
      return TRUE;
    }
    if (id != 1000) return FALSE;
    for (int i = 1; i <= files && !cancelled; ++i) {
      std::u16string path = W("\\Temp\\f" + std::to_string(i));
      HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
      // Updated before the pump, so a Cancel that arrives there reports the file just made.
      written = i;
      Pump();
    }
    // Returns without ending the dialog. If no Cancel came during the loop, the dialog stays open
    // and goes idle, which the second half of the test below needs.
    return TRUE;
  }
  int written = 0;
};

// An action "after the n-th file" is queued while that file is made, so the next pump brings it:
// the work stops before the file after it.
TEST_F(DialogTest, AnActionAfterTheNthFile) {
  HANDLE before = CreateFileW(u"\\Temp\\before", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(before, INVALID_HANDLE_VALUE);  // made before the dialog: not counted
  CloseHandle(before);
  FileWriter writer;
  g_handler = [&](HWND h, UINT m, WPARAM w, LPARAM l) { return writer.Handle(h, m, w, l); };
  device::ClearTranscript();
  // The note appears in parentheses after the driver's line, which gives the checks below a
  // distinct text to look for.
  device::SetScript({device::Press(1000),
                     device::AfterFiles(device::Noted(device::Press(IDCANCEL), "after file 2"), 2)});
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(writer.events, std::vector<std::string>{"cancel after 2"});
  std::vector<std::string> lines = device::TranscriptLines();
  auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(at("file created \\Temp\\f2"), at("driver: press 2 (after file 2)"));
  EXPECT_LT(at("driver: press 2 (after file 2)"), at("dialog closed 2"));
  EXPECT_EQ(at("file created \\Temp\\f3"), (ptrdiff_t)lines.size());

  // Fewer files than the count: the dialog goes idle and the action comes then.
  FileWriter few;
  few.files = 1;
  g_handler = [&](HWND h, UINT m, WPARAM w, LPARAM l) { return few.Handle(h, m, w, l); };
  // The tenth file never comes, since Install makes only one. Cancel arrives after Install has
  // returned, hence "cancel after 1".
  device::SetScript({device::Press(1000), device::AfterFiles(device::Press(IDCANCEL), 10)});
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(few.events, std::vector<std::string>{"cancel after 1"});
}

// The caption's OK button exists when SHInitDialog gives the dialog one (SHIDIF_DONEBUTTON),
// also for a template without WS_EX_CAPTIONOKBTN.
TEST_F(DialogTest, TheCaptionOkButtonComesWithSHInitDialog) {
  std::vector<uint8_t> t = SmallTemplate();
  // The two values differ only in the lowest bit, SHIDIF_DONEBUTTON.
  for (DWORD flags : {0x2Du, 0x2Cu}) {
    SCOPED_TRACE(flags);
    g_handler = [&](HWND h, UINT m, WPARAM w, LPARAM) -> INT_PTR {
      if (m == WM_INITDIALOG) {
        SHINITDLGINFO sh = {SHIDIM_FLAGS, h, flags};
        SHInitDialog(&sh);
        return TRUE;
      }
      if (m == WM_COMMAND && LOWORD(w) == IDOK) EndDialog(h, 1);
      return FALSE;
    };
    device::ClearTranscript();
    device::SetScript({device::Press(IDOK)});
    INT_PTR result = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()),
                                             nullptr, TestProc, 0);
    // Without the button the press finds nothing, the script is then used up, and the driver ends
    // the dialog with -1. The template's own push button has id 10 and cannot stand in for IDOK.
    EXPECT_EQ(result, (flags & SHIDIF_DONEBUTTON) != 0 ? 1 : -1);
    EXPECT_EQ(TranscriptHas("driver: press 1: no such button"), (flags & SHIDIF_DONEBUTTON) == 0);
  }
}

// A dialog that ends while it initialises was never seen: no dialog lines.
TEST_F(DialogTest, ADialogEndedInInitIsNotShown) {
  g_handler = [](HWND h, UINT m, WPARAM, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) EndDialog(h, 7);
    return TRUE;
  };
  device::ClearTranscript();
  device::SetScript({});
  // 7 and not -1: the dialog is over before the empty script could count as exhausted.
  EXPECT_EQ(Run(), 7);
  EXPECT_EQ(device::TranscriptLines(), (std::vector<std::string>{"enddialog 7", "dialog closed 7"}));
}

// A storage card taken out by the script: its paths stop answering, the search no longer lists
// it, and its folder stays on the host.
TEST_F(DialogTest, AStorageCardTakenOut) {
  // Made while the card is present, so that the last check has something to find on the host.
  ASSERT_TRUE(CreateDirectoryW(u"\\Storage Card\\Program Files", nullptr));
  device::ClearTranscript();
  // Card names match without regard to case. An unknown name is only noted in the transcript, and
  // the script goes on to the Cancel press.
  device::SetScript({device::RemoveCard("STORAGE card"), device::RemoveCard("No Card"),
                     device::Press(IDCANCEL)});
  EXPECT_EQ(Run(), 2);
  EXPECT_TRUE(TranscriptHas("driver: remove card STORAGE card"));
  EXPECT_TRUE(TranscriptHas("fault: storage card \\Storage Card removed (21)"));
  EXPECT_TRUE(TranscriptHas("driver: remove card No Card: no such card"));
  // The root, another spelling of an existing folder, and a file that never existed, written with
  // forward slashes. All three must give 21 (not ready) and not a "not found" error.
  for (const char16_t* path : {u"\\Storage Card", u"\\storage card\\Program Files",
                               u"/Storage Card/Program Files/App/a.txt"}) {
    // Cleared first so that a 21 left by the previous path cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES) << U8(path);
    EXPECT_EQ(GetLastError(), 21u) << U8(path);
  }
  EXPECT_FALSE(CreateDirectoryW(u"\\Storage Card\\New", nullptr));
  EXPECT_EQ(GetLastError(), 21u);
  WIN32_FIND_DATAW card;
  EXPECT_EQ(FindFirstFlashCard(&card), INVALID_HANDLE_VALUE);
  // Looks at the host folder directly, past the device's own path handling, which now refuses the
  // card.
  EXPECT_TRUE(testsupport::FileExists(Host("Storage Card/Program Files")));
}

// One script with its expected end. A `result` of -1 stands for a dialog that the driver had to
// end because no action finished it.
struct ScriptCase {
  const char* name;
  std::vector<device::Action> script;
  bool handleClose;
  INT_PTR result;
  const char* line;  // a transcript line that must be there
};

TEST_F(DialogTest, ScriptsEndTheDialog) {
  const ScriptCase cases[] = {
      {"nothing to do", {}, true, -1, "driver: script exhausted"},
      {"close", {device::CloseWindow()}, true, 16, "driver: close"},
      {"cancel", {device::Press(IDCANCEL)}, true, 2, "driver: press 2"},
      {"caption OK button", {device::Press(IDOK)}, true, 1, "driver: press 1"},
      {"no such button", {device::Press(1234)}, true, -1, "driver: press 1234: no such button"},
      {"no such item", {device::Select(1002, 5)}, true, -1, "driver: select 1002 5: no such item"},
      {"not a combo box", {device::Select(1000, 0)}, true, -1,
       "driver: select 1000 0: no such combo box"},
      {"idle does not wait for a pump", {device::CloseWindow(100)}, true, 16, "driver: close"},
      {"unhandled close cancels", {device::CloseWindow()}, false, 2, "dialog closed 2"},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    device::ClearTranscript();
    // Starts each case without the events and flags of the one before; `handleClose` is set after
    // this because the assignment resets it to true.
    probe_ = InstallerLike();
    probe_.handleClose = c.handleClose;
    device::SetScript(c.script);
    EXPECT_EQ(Run(), c.result);
    EXPECT_TRUE(TranscriptHas(c.line)) << device::Transcript();
    EXPECT_TRUE(TranscriptHas("dialog closed " + std::to_string((long long)c.result)));
  }
}

TEST_F(DialogTest, ProgressBarClassNeedsCommonControls) {
  // SetUp has already called InitCommonControls on the first device, so that one cannot show the
  // failure.
  device::Close();
  OpenDevice();  // a fresh device: InitCommonControls not called yet
  device::SetScript({device::Press(IDCANCEL)});
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(GetLastError(), 1407u);  // ERROR_CANNOT_FIND_WND_CLASS
  EXPECT_TRUE(TranscriptHas("dialog failed: window class MSCTLS_PROGRESS32 is not registered "
                            "(InitCommonControls was not called)"));
  // The dialog fails before the driver takes anything, so the Cancel press is still waiting.
  EXPECT_EQ(device::PendingActions(), 1u);
}

// Control messages on a hand-made template, checked from inside the running dialog.
TEST_F(DialogTest, ControlMessages) {
  std::vector<uint8_t> t = SmallTemplate();
  // Names of failed checks are collected while the dialog procedure runs and compared with an
  // empty list afterwards, so one failure does not hide the later ones and all are printed
  // together.
  std::vector<std::string> failures;
  auto check = [&](bool ok, const char* what) {
    if (!ok) failures.push_back(what);
  };
  g_handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> INT_PTR {
    if (m != WM_INITDIALOG) return FALSE;
    HWND combo = GetDlgItem(h, 15);
    HWND sorted = GetDlgItem(h, 16);
    HWND bar = GetDlgItem(h, 20);
    HWND edit = GetDlgItem(h, 11);
    check(combo != nullptr && sorted != nullptr && bar != nullptr && edit != nullptr, "lookup");
    check(GetDlgItem(h, 999) == nullptr && GetLastError() == ERROR_CONTROL_ID_NOT_FOUND, "missing id");
    check(GetDlgItem(h, -1) != nullptr, "id 0xFFFF");
    // Combo box: appended in call order, selection, item texts.
    check(SendMessageW(combo, CB_GETCURSEL, 0, 0) == CB_ERR, "no selection at first");
    // CB_ADDSTRING returns the index of the new item: 0, 1, 2 in call order, although "a" sorts
    // before "b".
    check(SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)u"b") == 0, "add b");
    check(SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)u"a") == 1, "add a");
    check(SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)u"c") == 2, "add c");
    check(SendMessageW(combo, CB_GETCOUNT, 0, 0) == 3, "count");
    check(SendMessageW(combo, CB_SETCURSEL, 1, 0) == 1, "select 1");
    check(SendMessageW(combo, CB_GETCURSEL, 0, 0) == 1, "selected 1");
    WCHAR text[16];
    // The returned length leaves out the terminating zero.
    check(SendMessageW(combo, CB_GETLBTEXT, 1, (LPARAM)text) == 1 && U8(text) == "a", "item 1");
    check(SendMessageW(combo, CB_GETLBTEXTLEN, 2, 0) == 1, "item length");
    check(SendMessageW(combo, CB_GETLBTEXT, 3, (LPARAM)text) == CB_ERR, "item out of range");
    // An index out of range is an error that also clears the selection, so item 1 is no longer
    // selected afterwards.
    check(SendMessageW(combo, CB_SETCURSEL, 7, 0) == CB_ERR, "select out of range");
    check(SendMessageW(combo, CB_GETCURSEL, 0, 0) == CB_ERR, "selection cleared");
    // A sorted combo box sorts; the template's location list has no such style.
    check(SendMessageW(sorted, CB_ADDSTRING, 0, (LPARAM)u"b") == 0, "sorted add b");
    // "A" goes in front of "b" and so gets index 0 as well; the final list is checked after the
    // dialog has closed.
    check(SendMessageW(sorted, CB_ADDSTRING, 0, (LPARAM)u"A") == 0, "sorted add A");
    // Progress bar: the range is (min, max) in the low and high halves; positions clamp.
    check(SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 180)) == MAKELPARAM(0, 100), "range");
    // Returns the previous position, 0. The new one is cut from 200 to the maximum of 180, and the
    // transcript line keeps both numbers.
    check(SendMessageW(bar, PBM_SETPOS, 200, 0) == 0, "pos");
    check(SendMessageW(bar, PBM_GETPOS, 0, 0) == 180, "clamped");
    // Texts of controls and of the dialog, whole and cut.
    check(SetWindowTextW(edit, u"hello") == TRUE, "set text");
    check(GetWindowTextW(edit, text, 16) == 5 && U8(text) == "hello", "get text");
    // The size of 3 includes the terminating zero, so two characters of "hello" fit.
    check(GetWindowTextW(edit, text, 3) == 2 && U8(text) == "he", "get text cut");
    check(SendMessageW(h, WM_SETTEXT, 0, (LPARAM)u"New caption") == TRUE, "caption");
    check(SendMessageW(h, WM_GETTEXT, 16, (LPARAM)text) == 11 && U8(text) == "New caption", "caption back");
    check(UpdateWindow(h) == TRUE, "repaint");
    // A posted message reaches its control through the pump.
    check(PostMessageW(combo, CB_SETCURSEL, 2, 0) == TRUE, "post");
    // Posting only queues the message. The selection was cleared above and becomes 2 when this
    // pump dispatches it.
    Pump();
    check(SendMessageW(combo, CB_GETCURSEL, 0, 0) == 2, "posted selection");
    // Message boxes are recorded and answered OK.
    check(MessageBoxW(h, u"Something failed", u"Tiny", MB_ICONERROR) == IDOK, "message box");
    check(GetForegroundWindow() == h, "foreground");
    return TRUE;
  };
  device::SetScript({});
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr,
                                    TestProc, 0),
            -1);  // the empty script ends it
  EXPECT_EQ(failures, std::vector<std::string>());
  for (const char* line : {"progress 20 range 0..180", "progress 20 pos 180 (given 200)",
                           "text 11 \"hello\"", "caption \"New caption\"", "repaint 0",
                           "list 15 select 2 \"c\"",
                           "messagebox error owner dialog \"Tiny\" \"Something failed\" -> IDOK"}) {
    EXPECT_TRUE(TranscriptHas(line)) << line;
  }
  device::DialogInfo info;
  ASSERT_TRUE(device::LastDialog(&info));
  // Index 6 is the sorted combo box (id 16) and index 1 the edit control (id 11).
  EXPECT_EQ(info.controls[6].items, (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(info.controls[1].text, "hello");
}

}  // namespace
