// The installer dialog on the simulated device with the real template 103: the single instance,
// the texts set at initialisation, the handling of each message, and the location list.
#include <string>
#include <vector>

#include "tests/host/dialog/installer_fixture.h"

namespace {

using installertest::InstallerTest;
using installertest::W;
using installertest::U8;

TEST(InstallerDialogInstance, IsOneObjectConstructedOnce) {
  InstallerDialog& first = InstallerDialog::Instance();
  StrCopyW(first.ErrorLog, kErrorLogUnits, WTEXT("kept line\n"));
  StrCopyW(first.InstallPath, MAX_PATH, WTEXT("\\Somewhere\\Kestrix"));
  first.SetInstanceHandle(reinterpret_cast<HINSTANCE>(0x1234));
  for (int i = 0; i < 3; ++i) {
    InstallerDialog& again = InstallerDialog::Instance();
    EXPECT_EQ(&again, &first);
    // A second construction would have emptied the texts and the handle.
    EXPECT_EQ(U8(again.ErrorLog), "kept line\n");
    EXPECT_EQ(U8(again.InstallPath), "\\Somewhere\\Kestrix");
    EXPECT_EQ(again.InstanceHandle, reinterpret_cast<HINSTANCE>(0x1234));
  }
  first.ErrorLog[0] = 0;
  first.InstallPath[0] = 0;
}

TEST_F(InstallerTest, InitialisationSetsEveryTextFromTheSetupStrings) {
  Prepare();
  EXPECT_EQ(RunDialog({device::CloseWindow()}), 16);
  device::DialogInfo info = Dialog();
  EXPECT_EQ(info.caption, "Kestrix Einrichtung");
  EXPECT_TRUE(info.shInitDialog);
  EXPECT_EQ(info.shInitFlags, 0x2Du);
  struct Expected {
    int id;
    const char* text;
  } expected[] = {
      {IDC_HEADING, "Kestrix Einrichtung"},
      {IDC_INSTALL_TO, "Kestrix installieren nach"},
      {IDC_INSTALL, "Installieren"},
      {IDCANCEL, "Abbrechen"},
      {IDC_STATUS, ""},
  };
  for (const Expected& e : expected) {
    const device::ControlInfo* c = Control(info, e.id);
    ASSERT_NE(c, nullptr) << e.id;
    EXPECT_EQ(c->text, e.text) << e.id;
  }
  EXPECT_TRUE(LinesStartingWith("progress ").empty()) << "the bar is not touched before Install";
  EXPECT_TRUE(LinesStartingWith("enable ").empty());

  // The order of the calls: shell set-up, caption, the four texts, then the list.
  std::vector<std::string> want = {
      "shinitdialog flags 0x2d",
      "caption \"Kestrix Einrichtung\"",
      "text 1004 \"Kestrix Einrichtung\"",
      "text 1005 \"Kestrix installieren nach\"",
      "text 1000 \"Installieren\"",
      "text 2 \"Abbrechen\"",
      "list 1002 add \"\\\\Program Files\\\\Kestrix\"",
      "list 1002 select 0 \"\\\\Program Files\\\\Kestrix\"",
  };
  std::vector<std::string> got;
  for (std::string l : device::TranscriptLines()) {
    if (!l.empty() && l.back() == '\n') l.pop_back();
    for (const std::string& w : want) {
      if (l == w) got.push_back(l);
    }
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(U8(InstallerDialog::Instance().InstallPath), "\\Program Files\\Kestrix");
  EXPECT_EQ(U8(InstallerDialog::Instance().ProgramFolder), "\\Program Files");
}

// Each way of ending the dialog, what the procedure returned for the message, and whether
// anything was installed.
TEST_F(InstallerTest, MessagesEndTheDialogWithTheirResults) {
  struct Case {
    const char* name;
    std::vector<device::Action> script;
    WPARAM postAfterInit;  // a WM_COMMAND posted once the dialog is initialised (0: none)
    INT_PTR result;
    UINT message;  // the message whose return value is checked
    int command;   // its command id for WM_COMMAND
    INT_PTR returned;
    bool installs;
  } cases[] = {
      {"close", {device::CloseWindow()}, 0, 16, WM_CLOSE, 0, 1, false},
      {"caption OK", {device::Press(IDOK)}, 0, 1, WM_COMMAND, IDOK, 1, false},
      {"cancel", {device::Press(IDCANCEL)}, 0, 2, WM_COMMAND, IDCANCEL, 0, false},
      {"selection change",
       {device::Select(IDC_LOCATIONS, 0), device::Press(IDCANCEL)}, 0, 2, WM_COMMAND,
       IDC_LOCATIONS, 0, false},
      {"unknown command", {device::Press(IDCANCEL)}, MAKEWPARAM(4711, 0), 2, WM_COMMAND, 4711,
       0, false},
      {"install", {device::Press(IDC_INSTALL)}, 0, 1, WM_COMMAND, IDC_INSTALL, 1, true},
      {"install with a notification code", {}, MAKEWPARAM(IDC_INSTALL, 0xBEEF), 1, WM_COMMAND,
       IDC_INSTALL, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare();
    WPARAM post = c.postAfterInit;
    INT_PTR result = RunWrapped(c.script, [post](HWND window) {
      if (post != 0) PostMessageW(window, WM_COMMAND, post, 0);
    });
    EXPECT_EQ(result, c.result);
    INT_PTR returned = c.message == WM_COMMAND ? ReturnedForCommand(c.command) : ReturnedFor(c.message);
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(ReturnedFor(WM_INITDIALOG), 1);
    EXPECT_EQ(Exists("\\Program Files\\Kestrix\\Kestrix.exe"), c.installs);
    EXPECT_EQ(device::MessageBoxes().size(), c.installs ? 1u : 0u);
    EXPECT_EQ(device::PendingActions(), 0u);
    // Nothing but the Install command reached the procedure with command 1000.
    if (!c.installs) {
      EXPECT_EQ(ReturnedForCommand(IDC_INSTALL), -99);
    }
    StartNextCase();
  }
}

// Run looks template 103 up in the module of its instance handle: the program's own finds it;
// in another module there is none, and Run gives the dialog call's failure value, -1.
TEST_F(InstallerTest, RunShowsTemplate103FromItsInstanceHandlesModule) {
  struct Case {
    const char* name;
    HINSTANCE instance;
    INT_PTR result;
  } cases[] = {
      {"the program's module", device::ProgramInstance(), 2},
      {"another module", reinterpret_cast<HINSTANCE>(0x7FF00000), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare();
    device::SetScript({device::Press(IDCANCEL)});
    InstallerDialog::Instance().SetInstanceHandle(c.instance);
    EXPECT_EQ(InstallerDialog::Instance().Run(), c.result);
    device::DialogInfo info;
    ASSERT_EQ(device::LastDialog(&info), c.result != -1);
    EXPECT_EQ(TranscriptHas("dialog failed: no template"), c.result == -1);
    if (c.result != -1) {
      EXPECT_EQ(info.style, 0x90C00248u);
      EXPECT_EQ(info.exStyle, 0x80000000u);
      ASSERT_EQ(info.controls.size(), 8u);
      EXPECT_EQ(info.controls[6].id, IDC_LOCATIONS);
      EXPECT_EQ(info.controls[5].id, IDC_PROGRESS);
      EXPECT_EQ(device::PendingActions(), 0u);
    }
    StartNextCase();
  }
}

// How the transcript names a message box's owner, which the installer's tests read: the dialog,
// one of its controls, or none; an owner that is no window makes the box fail, as on Windows.
TEST_F(InstallerTest, MessageBoxLinesNameTheirOwner) {
  Prepare();
  std::vector<int> results;
  RunWrapped({device::Press(IDCANCEL)}, [&results](HWND window) {
    results.push_back(MessageBoxW(window, u"a", u"T", MB_ICONERROR));
    results.push_back(MessageBoxW(GetDlgItem(window, IDC_INSTALL), u"b", u"T", MB_ICONWARNING));
    results.push_back(MessageBoxW(nullptr, u"c", u"T", MB_OK));
    results.push_back(MessageBoxW(reinterpret_cast<HWND>(0x1234), u"d", u"T", MB_ICONERROR));
    results.push_back((int)GetLastError());
  });
  EXPECT_EQ(results, (std::vector<int>{IDOK, IDOK, IDOK, 0, (int)ERROR_INVALID_WINDOW_HANDLE}));
  EXPECT_EQ(LinesStartingWith("messagebox "),
            (std::vector<std::string>{
                "messagebox error owner dialog \"T\" \"a\" -> IDOK",
                "messagebox warning owner control 1000 \"T\" \"b\" -> IDOK",
                "messagebox none owner none \"T\" \"c\" -> IDOK",
                "messagebox error owner invalid \"T\" \"d\" -> failed",
            }));
  std::vector<std::string> owners;
  for (const device::MessageBoxRecord& box : device::MessageBoxes()) owners.push_back(box.owner);
  EXPECT_EQ(owners, (std::vector<std::string>{"dialog", "control 1000", "none"}));
}

struct LocationCase {
  const char* name;
  std::vector<std::string> cards;
  std::string programFiles;
  DWORD specialFolderError;
  DWORD cardSearchError;
  std::vector<std::string> items;
};

TEST_F(InstallerTest, LocationListHoldsTheDefaultThenOneItemPerCard) {
  LocationCase cases[] = {
      {"no card", {}, "\\Program Files", 0, 0, {"\\Program Files\\Kestrix"}},
      {"two cards in search order",
       {"SD Karte", "Storage Card"},
       "\\Program Files",
       0,
       0,
       {"\\Program Files\\Kestrix", "\\SD Karte\\Program Files\\Kestrix",
        "\\Storage Card\\Program Files\\Kestrix"}},
      {"localised program folder",
       {"Speicherkarte"},
       "\\Programme",
       0,
       0,
       {"\\Programme\\Kestrix", "\\Speicherkarte\\Programme\\Kestrix"}},
      {"program folder not reported",
       {"Storage Card"},
       "\\Programme",
       2,
       0,
       {"\\Program Files\\Kestrix", "\\Storage Card\\Program Files\\Kestrix"}},
      {"card search fails", {"Storage Card"}, "\\Program Files", 0, 5, {"\\Program Files\\Kestrix"}},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    device::Settings settings;
    settings.storageCards = c.cards;
    settings.programFiles = c.programFiles;
    Prepare(settings);
    device::Faults faults;
    faults.specialFolderError = c.specialFolderError;
    faults.cardSearchError = c.cardSearchError;
    device::SetFaults(faults);
    EXPECT_EQ(RunDialog({device::Press(IDCANCEL)}), 2);
    device::DialogInfo info = Dialog();
    const device::ControlInfo* combo = Control(info, IDC_LOCATIONS);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->items, c.items);
    EXPECT_EQ(combo->selection, 0);
    EXPECT_EQ(U8(InstallerDialog::Instance().InstallPath), c.items[0]);
    StartNextCase();
  }
}

// The storage-card search as it reports: a first record with an empty name adds nothing and the
// search goes on; an empty name from a later continuation ends the list.
TEST_F(InstallerTest, EmptyCardNamesAreSkippedFirstAndEndTheListLater) {
  struct Case {
    const char* name;
    std::vector<std::string> reported;
    std::vector<std::string> items;
    size_t reports;  // names the search handed out
  } cases[] = {
      {"first empty", {"", "Karte A", "Karte B"},
       {"\\Program Files\\Kestrix", "\\Karte A\\Program Files\\Kestrix",
        "\\Karte B\\Program Files\\Kestrix"},
       3},
      {"later empty", {"Karte A", "", "Karte B"},
       {"\\Program Files\\Kestrix", "\\Karte A\\Program Files\\Kestrix"}, 2},
      {"only empty", {""}, {"\\Program Files\\Kestrix"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare();
    device::Faults faults;
    faults.cardNames = c.reported;
    device::SetFaults(faults);
    EXPECT_EQ(RunDialog({device::Press(IDCANCEL)}), 2);
    EXPECT_EQ(Items(), c.items);
    EXPECT_EQ(LinesStartingWith("fault: storage-card search reports ").size(), c.reports);
    StartNextCase();
  }
}

TEST_F(InstallerTest, LongLocationsAreCutTo259Characters) {
  std::string card(250, 'c');
  std::string programFiles = "\\" + std::string(254, 'p');
  device::Settings settings;
  settings.storageCards = {card};
  settings.programFiles = programFiles;
  settings.createSpecialFolders = false;
  Prepare(settings);
  EXPECT_EQ(RunDialog({device::Press(IDCANCEL)}), 2);
  std::vector<std::string> items = Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (programFiles + "\\Kestrix").substr(0, 259));
  EXPECT_EQ(items[1], ("\\" + card + programFiles + "\\Kestrix").substr(0, 259));
  EXPECT_EQ(StrLenW(InstallerDialog::Instance().InstallPath), 259u);
  EXPECT_EQ(U8(InstallerDialog::Instance().InstallPath), items[0]);
}

}  // namespace
