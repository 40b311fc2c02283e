// The dialog manager of the simulated device: dialog templates, controls, the modal loop and the
// scripted driver that stands in for the user.
//
// A dialog exists while DialogBoxIndirectParamW runs. Its window and controls are objects of
// this file; HWND values point at them and are checked against the set of live windows before
// use. Messages reach the dialog procedure directly (SendMessageW, SetWindowTextW, ...) or
// through the thread's queue (PostMessageW, the driver), dispatched by the modal loop when the
// dialog is idle or by whoever pumps the queue with PeekMessageW/DispatchMessageW.
#include "platform/host/host_internal.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_set>

namespace hostdev {
namespace {

// Messages answered below that platform.h defines no macro for; callers may still send them by
// number, so the values must stay as they are.
const UINT kGetTextLength = 0x000E;
const UINT kResetContent = 0x014B;
const UINT kDeltaPos = WM_USER + 3;
const UINT kSetRange32 = WM_USER + 6;
// Posted to a combo box by the driver: the user picks item wParam.
const UINT kDriverSelect = 0xC0DE;
const DWORD kCannotFindClass = 1407;
// Upper limit on one template string, in UTF-16 units. It stops a runaway read when the template's
// size is unknown and no terminator turns up.
const size_t kMaxTemplateString = 0x7FFF;

enum Kind { kDialog, kButton, kEdit, kStatic, kListBox, kScrollBar, kComboBox, kProgress };

// One type serves dialogs and controls alike, so that an HWND can point at either; `kind` tells
// which groups of fields mean something. Objects are made in DialogBoxIndirectParamW and freed
// only by DestroyWindows.
struct Window {
  uint32_t magic = 0x57494E44u;  // "WIND"
  Kind kind = kStatic;
  Window* parent = nullptr;
  int id = 0;
  std::string className;
  std::u16string text;
  // -1 means the title is in `text`; 0 or more is a resource ordinal, and `text` is then empty
  // when the window is created.
  int titleOrdinal = -1;
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  // combo box
  std::vector<std::u16string> items;
  int selection = CB_ERR;
  // progress bar
  int rangeMin = 0, rangeMax = 100, position = 0;
  // dialog
  std::vector<Window*> controls;
  DLGPROC proc = nullptr;
  // EndDialog only sets this flag and `result`; the modal loop notices it once the current message
  // has been handled.
  bool ended = false;
  INT_PTR result = 0;
  WORD pointSize = 0;
  std::u16string face;
  std::u16string dialogClass;
  bool shInit = false;
  DWORD shFlags = 0;
};

// A control as read from the template, before any window exists. Parsing into plain values lets a
// bad template be rejected with nothing to undo.
struct ParsedControl {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  int id = 0;
  Kind kind = kStatic;
  std::string className;
  std::u16string title;
  int titleOrdinal = -1;
};

struct ParsedDialog {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::u16string caption;
  std::u16string dialogClass;
  WORD pointSize = 0;
  std::u16string face;
  std::vector<ParsedControl> controls;
};

// The windows that exist now. A handle is valid exactly when its pointer value is in this set, so
// creation must insert and destruction must erase.
std::unordered_set<Window*> g_windows;
std::vector<Window*> g_dialogs;  // open dialogs, innermost last
bool g_commonControls = false;
std::vector<device::Action> g_script;
// Index of the next action in g_script; those before it are used up, whether or not they
// succeeded. It stays within 0..g_script.size().
size_t g_nextAction = 0;
uint64_t g_pumps = 0;
uint64_t g_files = 0;  // files created since the current (or last) dialog was created
// Tells whether g_last holds the state of a dialog that has closed since the last reset.
bool g_haveLast = false;
device::DialogInfo g_last;

// --- template parsing ---

struct Reader {
  const uint8_t* base;
  size_t size;  // bytes that may be read
  size_t pos = 0;
  bool ok = true;

  // Compares by subtraction because `pos + n` could wrap when `size` is SIZE_MAX. The test `n >
  // size` must come first, or `size - n` would itself wrap.
  bool Has(size_t n) {
    if (!ok || n > size || pos > size - n) ok = false;
    return ok;
  }
  uint16_t Word() {
    if (!Has(2)) return 0;
    // Put together byte by byte, low byte first, so neither the host's byte order nor the
    // alignment of `base` matters. Bytes 34 12 give 0x1234.
    uint16_t v = (uint16_t)(base[pos] | (base[pos + 1] << 8));
    pos += 2;
    return v;
  }
  uint32_t Dword() {
    // Two separate statements fix the order of the reads; within a single expression the compiler
    // could call Word() for the high half first.
    uint32_t lo = Word();
    uint32_t hi = Word();
    return lo | (hi << 16);
  }
  std::u16string String() {
    std::u16string s;
    while (ok) {
      uint16_t c = Word();
      if (!ok || c == 0) break;
      // Tested after the terminator check, so a string of exactly 0x7FFF units followed by a zero
      // is accepted and one more unit fails.
      if (s.size() >= kMaxTemplateString) {
        ok = false;
        break;
      }
      s += (char16_t)c;
    }
    return s;
  }
  // A field that is empty (0x0000), an ordinal (0xFFFF + WORD) or a string.
  void SzOrOrd(bool* isOrdinal, uint16_t* ordinal, std::u16string* text) {
    *isOrdinal = false;
    *ordinal = 0;
    text->clear();
    if (!Has(2)) return;
    // Looks at the first word without moving `pos`, because for a plain string that word is its
    // first character and String() has to read it again.
    uint16_t first = (uint16_t)(base[pos] | (base[pos + 1] << 8));
    if (first == 0x0000) {
      pos += 2;
    } else if (first == 0xFFFF) {
      pos += 2;
      *isOrdinal = true;
      *ordinal = Word();
    } else {
      *text = String();
    }
  }
  void AlignDword() {
    // Rounds the offset up to a multiple of 4: 30 becomes 32, and 32 stays. The offset counts from
    // the start of the template, not from a memory address.
    size_t aligned = (pos + 3) & ~(size_t)3;
    if (aligned > size) {
      pos = size;  // nothing more may follow; a later read fails
      return;
    }
    pos = aligned;
  }
};

// Folds A-Z only and turns each unit outside ASCII into '?'. The result is meant for comparing,
// not for display: two different non-ASCII letters come out equal.
std::string Lower(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c >= u'A' && c <= u'Z') c = (char16_t)(c + 32);
    out += c < 0x80 ? (char)c : '?';
  }
  return out;
}

bool ClassFromAtom(uint16_t atom, Kind* kind, std::string* name) {
  static const char* const kNames[] = {"button", "edit", "static", "listbox", "scrollbar", "combobox"};
  static const Kind kKinds[] = {kButton, kEdit, kStatic, kListBox, kScrollBar, kComboBox};
  // The range check protects the table lookups below, whose order must follow the atoms: 0x82
  // gives index 2, "static". The progress bar has no atom here and can only be named by string.
  if (atom < 0x80 || atom > 0x85) return false;
  *kind = kKinds[atom - 0x80];
  *name = kNames[atom - 0x80];
  return true;
}

bool ClassFromName(const std::u16string& className, Kind* kind) {
  std::string lower = Lower(className);
  static const char* const kNames[] = {"button",    "edit",     "static",           "listbox",
                                       "scrollbar", "combobox", "msctls_progress32"};
  static const Kind kKinds[] = {kButton, kEdit, kStatic, kListBox, kScrollBar, kComboBox, kProgress};
  // The bound 7 must match the length of both tables, and the two must stay in the same order.
  for (size_t i = 0; i < 7; ++i) {
    if (lower == kNames[i]) {
      *kind = kKinds[i];
      return true;
    }
  }
  return false;
}

// Parses a standard (not extended) dialog template. `size` bounds every read. On failure
// `*reason` tells why.
bool Parse(const void* data, size_t size, ParsedDialog* out, std::string* reason) {
  Reader r{static_cast<const uint8_t*>(data), size};
  out->style = r.Dword();
  out->exStyle = r.Dword();
  // A first DWORD of 0xFFFF0001 marks an extended template, whose fields are laid out differently.
  // It has to be caught here, before the rest is read as a standard header.
  if (r.ok && (out->style & 0xFFFF) == 0x0001 && (out->style >> 16) == 0xFFFF) {
    *reason = "extended templates are not supported";
    return false;
  }
  uint16_t count = r.Word();
  out->x = (short)r.Word();
  out->y = (short)r.Word();
  out->cx = (short)r.Word();
  out->cy = (short)r.Word();
  bool isOrdinal;
  uint16_t ordinal;
  std::u16string text;
  r.SzOrOrd(&isOrdinal, &ordinal, &text);  // menu: not shown on the device
  // A class given as an ordinal leaves `dialogClass` empty; the ordinal itself is dropped.
  r.SzOrOrd(&isOrdinal, &ordinal, &out->dialogClass);
  out->caption = r.String();
  // The two font fields are in the template only when this style bit is set. Reading them without
  // it would eat into the first control.
  if ((out->style & DS_SETFONT) != 0) {
    out->pointSize = r.Word();
    out->face = r.String();
  }
  if (!r.ok) {
    *reason = "template header is truncated";
    return false;
  }
  for (uint16_t i = 0; i < count; ++i) {
    // Each control record starts on a 4-byte boundary, while the strings before it can end on any
    // even offset.
    r.AlignDword();
    ParsedControl c;
    c.style = r.Dword();
    c.exStyle = r.Dword();
    c.x = (short)r.Word();
    c.y = (short)r.Word();
    c.cx = (short)r.Word();
    c.cy = (short)r.Word();
    // The cast to short makes an id of 0xFFFF come out as -1, the usual id of a static control;
    // FindControl allows for that.
    c.id = (short)r.Word();
    std::u16string className;
    r.SzOrOrd(&isOrdinal, &ordinal, &className);
    // Leaves before the class is examined, so that a cut-off template is reported as truncated and
    // not as a control without a class.
    if (!r.ok) break;
    if (isOrdinal) {
      if (!ClassFromAtom(ordinal, &c.kind, &c.className)) {
        *reason = "control " + std::to_string(i + 1) + " has an unknown class atom " +
                  std::to_string(ordinal);
        return false;
      }
    } else {
      if (className.empty()) {
        *reason = "control " + std::to_string(i + 1) + " has no class";
        return false;
      }
      // Keeps the template's own spelling for the transcript; ClassFromName ignores case for the
      // lookup only.
      c.className = ToUtf8(className.c_str(), className.size());
      if (!ClassFromName(className, &c.kind)) {
        *reason = "control " + std::to_string(i + 1) + " has an unknown class " + c.className;
        return false;
      }
    }
    r.SzOrOrd(&isOrdinal, &ordinal, &c.title);
    if (isOrdinal) c.titleOrdinal = ordinal;
    // The size in bytes of the creation data that follows. It must be skipped exactly, or the next
    // control would be read from the wrong place.
    uint16_t extra = r.Word();
    if (extra > 0 && r.Has(extra)) r.pos += extra;  // creation data: not used by these classes
    // A control that was cut short is not added. The message below therefore names the right one:
    // with two complete controls in `out`, the failure is in control 3.
    if (!r.ok) break;
    out->controls.push_back(c);
  }
  if (!r.ok) {
    *reason = "template is truncated in control " + std::to_string(out->controls.size() + 1);
    return false;
  }
  return true;
}

// --- windows ---

Window* FromHandle(HWND hwnd) {
  Window* w = reinterpret_cast<Window*>(hwnd);
  if (hwnd == nullptr || g_windows.count(w) == 0) return nullptr;
  return w;
}

HWND ToHandle(Window* w) { return reinterpret_cast<HWND>(w); }

std::string U8(const std::u16string& s) { return ToUtf8(s.c_str(), s.size()); }

// Compares the low 16 bits, so that -1 and 0xFFFF name the same control. When ids repeat, the
// first in template order wins.
Window* FindControl(Window* dialog, int id) {
  for (Window* c : dialog->controls) {
    if ((WORD)c->id == (WORD)id) return c;
  }
  return nullptr;
}

// Copies everything by value, so the result stays usable after the window has been destroyed.
device::ControlInfo ControlInfoOf(const Window& c) {
  device::ControlInfo info;
  info.id = c.id;
  info.className = c.className;
  info.text = U8(c.text);
  info.titleOrdinal = c.titleOrdinal;
  info.style = c.style;
  info.exStyle = c.exStyle;
  info.x = c.x;
  info.y = c.y;
  info.cx = c.cx;
  info.cy = c.cy;
  for (const std::u16string& item : c.items) info.items.push_back(U8(item));
  info.selection = c.selection;
  info.rangeMin = c.rangeMin;
  info.rangeMax = c.rangeMax;
  info.position = c.position;
  return info;
}

device::DialogInfo DialogInfoOf(const Window& d) {
  device::DialogInfo info;
  info.caption = U8(d.text);
  info.style = d.style;
  info.exStyle = d.exStyle;
  info.x = d.x;
  info.y = d.y;
  info.cx = d.cx;
  info.cy = d.cy;
  info.pointSize = d.pointSize;
  info.face = U8(d.face);
  info.className = U8(d.dialogClass);
  for (const Window* c : d.controls) info.controls.push_back(ControlInfoOf(*c));
  info.open = !d.ended;
  info.result = d.result;
  info.shInitDialog = d.shInit;
  info.shInitFlags = d.shFlags;
  return info;
}

std::string IdText(const Window& w) { return std::to_string(w.kind == kDialog ? 0 : w.id); }

// Where a window's text changes after creation: it stores the text and writes the transcript line,
// naming a dialog's text its caption.
void SetText(Window* w, const std::u16string& text) {
  w->text = text;
  if (w->kind == kDialog) {
    Record("caption " + Quote(U8(text)));
  } else {
    Record("text " + IdText(*w) + " " + Quote(U8(text)));
  }
}

LRESULT CopyText(const std::u16string& text, WPARAM capacity, LPARAM buffer) {
  WCHAR* out = reinterpret_cast<WCHAR*>(buffer);
  if (out == nullptr || capacity == 0) return 0;
  // `capacity` includes the terminator, so one unit is held back. With capacity 5, "Install" is
  // cut to "Inst" and 4 is returned.
  size_t n = std::min((size_t)capacity - 1, text.size());
  for (size_t i = 0; i < n; ++i) out[i] = text[i];
  out[n] = 0;
  return (LRESULT)n;
}

bool LessNoCase(const std::u16string& a, const std::u16string& b) {
  return Lower(a) < Lower(b);
}

// Declared early because a combo box has to notify its dialog, while SendToDialog is defined
// further down.
LRESULT SendToDialog(Window* dialog, UINT message, WPARAM wParam, LPARAM lParam);

LRESULT ComboMessage(Window* c, UINT message, WPARAM wParam, LPARAM lParam) {
  int count = (int)c->items.size();
  switch (message) {
    case CB_ADDSTRING: {
      const WCHAR* text = reinterpret_cast<const WCHAR*>(lParam);
      if (text == nullptr) return CB_ERR;
      std::u16string item(text);
      size_t at = c->items.size();
      // Adding after any equal entries keeps the list sorted and leaves equal items in the order
      // they arrived. This relies on the list being sorted already, which holds because items are
      // added only here.
      if ((c->style & CBS_SORT) != 0) {
        at = (size_t)(std::upper_bound(c->items.begin(), c->items.end(), item, LessNoCase) -
                      c->items.begin());
      }
      c->items.insert(c->items.begin() + (ptrdiff_t)at, item);
      // Keeps the same item selected when one goes in at or before it: with item 1 selected, an
      // insert at 1 moves the selection to 2. With nothing selected, -1 is below any `at` and
      // stays.
      if (c->selection >= (int)at) ++c->selection;
      Record("list " + IdText(*c) + " add " + Quote(U8(item)));
      return (LRESULT)at;
    }
    case CB_SETCURSEL: {
      // Going through intptr_t brings back a -1 that the caller passed as an unsigned WPARAM.
      int index = (int)(intptr_t)wParam;
      // An index outside the list clears the selection and returns CB_ERR, so passing -1 is how a
      // caller deselects.
      if (index < 0 || index >= count) {
        c->selection = CB_ERR;
        Record("list " + IdText(*c) + " select -1 \"\"");
        return CB_ERR;
      }
      c->selection = index;
      Record("list " + IdText(*c) + " select " + std::to_string(index) + " " +
             Quote(U8(c->items[index])));
      return index;
    }
    case CB_GETCURSEL:
      return c->selection;
    case CB_GETCOUNT:
      return count;
    case CB_GETLBTEXT: {
      int index = (int)(intptr_t)wParam;
      WCHAR* out = reinterpret_cast<WCHAR*>(lParam);
      // The message carries no capacity: the caller's buffer must hold the item's length, as
      // CB_GETLBTEXTLEN returns it, plus one unit for the terminator.
      if (index < 0 || index >= count || out == nullptr) return CB_ERR;
      const std::u16string& item = c->items[index];
      for (size_t i = 0; i < item.size(); ++i) out[i] = item[i];
      out[item.size()] = 0;
      return (LRESULT)item.size();
    }
    case CB_GETLBTEXTLEN: {
      int index = (int)(intptr_t)wParam;
      if (index < 0 || index >= count) return CB_ERR;
      return (LRESULT)c->items[index].size();
    }
    case kResetContent:
      c->items.clear();
      c->selection = CB_ERR;
      Record("list " + IdText(*c) + " reset");
      return 0;
    case kDriverSelect: {
      int index = (int)(intptr_t)wParam;
      // Perform checked the index when it queued this message, but the program may have emptied or
      // refilled the list since then.
      if (index < 0 || index >= count) return CB_ERR;
      c->selection = index;
      Record("list " + IdText(*c) + " select " + std::to_string(index) + " " +
             Quote(U8(c->items[index])));
      // Only a pick by the user notifies the dialog; CB_SETCURSEL does not. The selection is
      // stored first, so a handler that asks for CB_GETCURSEL gets the new item.
      if (c->parent != nullptr) {
        SendToDialog(c->parent, WM_COMMAND, MAKEWPARAM(c->id, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(c));
      }
      return index;
    }
    default:
      return 0;
  }
}

// Adds the requested value when clamping changed it: with range 0..100 and a request for 120 the
// line ends "pos 100 (given 120)".
void RecordPosition(Window* c, int given) {
  std::string line = "progress " + IdText(*c) + " pos " + std::to_string(c->position);
  if (given != c->position) line += " (given " + std::to_string(given) + ")";
  Record(line);
}

int Clamp(int v, int lo, int hi) {
  // A range may be given upside down; swapping the bounds makes 10..0 behave like 0..10.
  if (hi < lo) std::swap(lo, hi);
  return v < lo ? lo : (v > hi ? hi : v);
}

LRESULT ProgressMessage(Window* c, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case PBM_SETRANGE:
    case kSetRange32: {
      // The old range is packed as two 16-bit halves, minimum in the low one: 0..100 gives
      // 0x00640000. Larger bounds lose their upper bits in this return value, though not in the
      // stored range.
      LRESULT previous = MAKELPARAM(c->rangeMin, c->rangeMax);
      if (message == PBM_SETRANGE) {
        // Both bounds come out of one parameter as unsigned 16-bit values, so this form covers
        // 0..65535; the other message passes two full ints.
        c->rangeMin = LOWORD(lParam);
        c->rangeMax = HIWORD(lParam);
      } else {
        c->rangeMin = (int)(intptr_t)wParam;
        c->rangeMax = (int)lParam;
      }
      // A narrower range can leave the old position outside it, so the position is pulled back in.
      // The transcript shows only the new range.
      c->position = Clamp(c->position, c->rangeMin, c->rangeMax);
      Record("progress " + IdText(*c) + " range " + std::to_string(c->rangeMin) + ".." +
             std::to_string(c->rangeMax));
      return previous;
    }
    case PBM_SETPOS: {
      LRESULT previous = c->position;
      int given = (int)(intptr_t)wParam;
      c->position = Clamp(given, c->rangeMin, c->rangeMax);
      RecordPosition(c, given);
      return previous;
    }
    case kDeltaPos: {
      LRESULT previous = c->position;
      // Holds the unclamped sum so that RecordPosition can show it: 95 plus 10 is stored as 100
      // and recorded as given 105.
      int given = c->position + (int)(intptr_t)wParam;
      c->position = Clamp(given, c->rangeMin, c->rangeMax);
      RecordPosition(c, given);
      return previous;
    }
    case PBM_GETPOS:
      return c->position;
    default:
      return 0;
  }
}

// The text messages every window answers the same way, dialog and control alike. Returns false
// for any other message.
bool TextMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_SETTEXT: {
      const WCHAR* text = reinterpret_cast<const WCHAR*>(lParam);
      // A null text pointer sets an empty text.
      SetText(w, text != nullptr ? std::u16string(text) : std::u16string());
      *result = TRUE;
      return true;
    }
    case WM_GETTEXT:
      *result = CopyText(w->text, wParam, lParam);
      return true;
    case kGetTextLength:
      *result = (LRESULT)w->text.size();
      return true;
    default:
      return false;
  }
}

LRESULT ControlMessage(Window* c, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // Text messages come first because each kind of control answers them; only combo boxes and
  // progress bars have messages of their own, and the rest return 0.
  if (TextMessage(c, message, wParam, lParam, &result)) return result;
  if (c->kind == kComboBox) return ComboMessage(c, message, wParam, lParam);
  if (c->kind == kProgress) return ProgressMessage(c, message, wParam, lParam);
  return 0;
}

// Gives the dialog procedure the first chance. A nonzero return is final and becomes the result;
// zero means not handled and leads to the default below. A procedure that returns nonzero for
// WM_SETTEXT thus keeps the text from changing.
LRESULT SendToDialog(Window* dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  INT_PTR handled = 0;
  if (dialog->proc != nullptr) handled = dialog->proc(ToHandle(dialog), message, wParam, lParam);
  if (handled != 0) return handled;
  // What the default dialog procedure does for a message the procedure left alone.
  switch (message) {
    case WM_CLOSE: {
      // Closing turns into a queued Cancel command, so the procedure handles both in one place. It
      // works without a Cancel button too; lParam is then 0.
      Window* cancel = FindControl(dialog, IDCANCEL);
      QueueMessage(ToHandle(dialog), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    default: {
      LRESULT result = 0;
      TextMessage(dialog, message, wParam, lParam, &result);
      return result;
    }
  }
}

// --- the scripted driver ---

// The driver line of an action, with its note when it has one.
std::string DriverLine(const std::string& what, const device::Action& action) {
  std::string line = "driver: " + what;
  if (!action.note.empty()) line += " (" + action.note + ")";
  return line;
}

// Carries out one action on the innermost dialog.
void Perform(const device::Action& action) {
  Window* dialog = g_dialogs.empty() ? nullptr : g_dialogs.back();
  if (dialog == nullptr) return;
  switch (action.kind) {
    case device::Action::kSelect: {
      Window* combo = FindControl(dialog, action.id);
      std::string what = DriverLine("select " + std::to_string(action.id) + " " +
                                        std::to_string(action.index),
                                    action);
      if (combo == nullptr || combo->kind != kComboBox) {
        Record(what + ": no such combo box");
        return;
      }
      if (action.index < 0 || action.index >= (int)combo->items.size()) {
        Record(what + ": no such item");
        return;
      }
      Record(what);
      QueueMessage(ToHandle(combo), kDriverSelect, (WPARAM)action.index, 0);
      return;
    }
    case device::Action::kPress: {
      Window* button = FindControl(dialog, action.id);
      // The caption's OK button: the template asks for it, or SHInitDialog adds it.
      bool doneButton = dialog->shInit && (dialog->shFlags & SHIDIF_DONEBUTTON) != 0;
      // The OK button in the caption is not a control, so FindControl cannot find it; this flag
      // lets a press of IDOK through without one.
      bool captionOk =
          action.id == IDOK && ((dialog->exStyle & WS_EX_CAPTIONOKBTN) != 0 || doneButton);
      std::string what = DriverLine("press " + std::to_string(action.id), action);
      if ((button == nullptr || button->kind != kButton) && !captionOk) {
        Record(what + ": no such button");
        return;
      }
      if (button != nullptr && (button->style & WS_DISABLED) != 0) {
        Record(what + ": disabled");  // a disabled button cannot be clicked
        return;
      }
      Record(what);
      // lParam carries the button's handle, or 0 when the press came from the caption button,
      // which has no window.
      QueueMessage(ToHandle(dialog), WM_COMMAND, MAKEWPARAM(action.id, BN_CLICKED),
                   button != nullptr && button->kind == kButton ? reinterpret_cast<LPARAM>(button) : 0);
      return;
    }
    case device::Action::kClose:
      Record(DriverLine("close", action));
      QueueMessage(ToHandle(dialog), WM_CLOSE, 0, 0);
      return;
    case device::Action::kRemoveCard: {
      std::string what = DriverLine("remove card " + action.card, action);
      std::string card;
      // Looks up the scripted name first and hands the name found in `card` to the removal.
      if (!FindCard(action.card, &card)) {
        Record(what + ": no such card");
        return;
      }
      Record(what);
      // Takes effect at once instead of through the queue, so a card can vanish in the middle of
      // the program's file work.
      RemoveCard(card);
      return;
    }
  }
}

// Carries out every action now due: the next ones in order whose trigger `due` accepts.
template <typename Due>
void PerformDue(Due due) {
  // Stops at the first action that is not due, which keeps the script in order. With triggers of 5
  // and then 2 pumps, the second waits and both run at pump 5. The index moves on before Perform
  // runs, so an action is not repeated.
  while (g_nextAction < g_script.size() && due(g_script[g_nextAction])) {
    Perform(g_script[g_nextAction++]);
  }
}

// Frees the controls and then the dialog. Each leaves g_windows before it is deleted, so handles
// the program still holds are rejected from then on. The dialog must already be off g_dialogs.
void DestroyWindows(Window* dialog) {
  for (Window* c : dialog->controls) {
    g_windows.erase(c);
    c->magic = 0;
    delete c;
  }
  dialog->controls.clear();
  g_windows.erase(dialog);
  dialog->magic = 0;
  delete dialog;
}

// A dialog that cannot be shown: recorded, and told on stderr when no device keeps a transcript.
void DialogFailed(const std::string& reason) {
  if (DeviceActive()) {
    Record("dialog failed: " + reason);
  } else {
    fprintf(stderr, "dialog failed: %s\n", reason.c_str());
  }
}

std::string ControlLine(const Window& c) {
  // An ordinal title is shown as "#" and its number, which sets it apart from a quoted text.
  std::string title = c.titleOrdinal >= 0 ? "#" + std::to_string(c.titleOrdinal) : Quote(U8(c.text));
  return "control " + std::to_string(c.id) + " " + c.className + " " + title + " style " +
         Hex32(c.style) + " at " + std::to_string(c.x) + "," + std::to_string(c.y) + " " +
         std::to_string(c.cx) + "x" + std::to_string(c.cy);
}

// The dialog as the user first sees it: after WM_INITDIALOG, with the texts it set.
void RecordShown(const Window& dialog) {
  Record("dialog " + Quote(U8(dialog.text)) + " style " + Hex32(dialog.style) + " (" +
         std::to_string(dialog.controls.size()) + " controls)");
  for (const Window* c : dialog.controls) Record(ControlLine(*c));
}

}  // namespace

bool IsLiveWindow(HWND hwnd) { return FromHandle(hwnd) != nullptr; }

// Looks one level up only, which is enough because controls have no children. A dialog's own
// parent is null, so a live dialog also matches a null `parent`.
bool IsSelfOrChild(HWND parent, HWND window) {
  if (parent == window) return true;
  Window* w = FromHandle(window);
  return w != nullptr && ToHandle(w->parent) == parent;
}

HWND ActiveDialog() { return g_dialogs.empty() ? nullptr : ToHandle(g_dialogs.back()); }

std::string WindowName(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  if (w == nullptr) return "";
  return w->kind == kDialog ? "dialog" : "control " + std::to_string(w->id);
}

// The common route for sent and queued messages. A window that is gone gives 0.
LRESULT Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FromHandle(hwnd);
  if (w == nullptr) return 0;
  if (w->kind == kDialog) return SendToDialog(w, message, wParam, lParam);
  return ControlMessage(w, message, wParam, lParam);
}

void OnPump() {
  if (g_dialogs.empty()) return;
  // Pumps count only while a dialog is open, and the count restarts with each new dialog.
  ++g_pumps;
  PerformDue([](const device::Action& next) {
    // An afterPumps of 0 is not a pump trigger; such an action waits for the modal loop to go
    // idle. `>=` lets an action that was held up behind another still run late.
    return next.afterPumps > 0 && g_pumps >= (uint64_t)next.afterPumps;
  });
}

void OnFileCreated() {
  if (g_dialogs.empty()) return;
  // Called for a new file, this lets the script act in the middle of long work, when the program
  // may not be pumping messages.
  ++g_files;
  PerformDue([](const device::Action& next) {
    return next.afterFiles > 0 && g_files >= (uint64_t)next.afterFiles;
  });
}

// Forgets the script, the counters and the last dialog, and makes the program call
// InitCommonControls again. Open dialogs are left alone, since they belong to
// DialogBoxIndirectParamW calls still running.
void ResetDialogs() {
  g_script.clear();
  g_nextAction = 0;
  g_pumps = 0;
  g_files = 0;
  g_haveLast = false;
  g_last = device::DialogInfo();
  g_commonControls = false;
}

}  // namespace hostdev

// ---------------------------------------------------------------------------------------------
// device.h: the driver and dialog inspection
// ---------------------------------------------------------------------------------------------

namespace device {

// Builds an action only; nothing happens until SetScript installs it and its turn comes. With
// `afterPumps` 0 it runs when the message queue is empty.
Action Select(int comboId, int index, int afterPumps) {
  Action a;
  a.kind = Action::kSelect;
  a.id = comboId;
  a.index = index;
  a.afterPumps = afterPumps;
  return a;
}

Action Press(int buttonId, int afterPumps) {
  Action a;
  a.kind = Action::kPress;
  a.id = buttonId;
  a.afterPumps = afterPumps;
  return a;
}

Action CloseWindow(int afterPumps) {
  Action a;
  a.kind = Action::kClose;
  a.afterPumps = afterPumps;
  return a;
}

// Describes the removal without touching a card. Wrap it in AfterFiles to have it happen during
// file work.
Action RemoveCard(const std::string& name) {
  Action a;
  a.kind = Action::kRemoveCard;
  a.card = name;
  return a;
}

Action AfterFiles(Action action, int files) {
  // Clears the pump trigger, so the action waits for the file count alone.
  action.afterPumps = 0;
  action.afterFiles = files;
  return action;
}

Action Noted(Action action, const std::string& note) {
  action.note = note;
  return action;
}

// Replaces the whole script and starts from its first action. The pump and file counters are left
// as they are; opening a dialog resets them.
void SetScript(const std::vector<Action>& actions) {
  hostdev::g_script = actions;
  hostdev::g_nextAction = 0;
}

size_t PendingActions() { return hostdev::g_script.size() - hostdev::g_nextAction; }

uint64_t PumpCount() { return hostdev::g_pumps; }

// Prefers the innermost open dialog, read as it is now; with none open it gives the state saved at
// the last close. Returns false, with `info` unchanged, if there is neither.
bool LastDialog(DialogInfo* info) {
  if (!hostdev::g_dialogs.empty()) {
    *info = hostdev::DialogInfoOf(*hostdev::g_dialogs.back());
    return true;
  }
  if (!hostdev::g_haveLast) return false;
  *info = hostdev::g_last;
  return true;
}

bool ParseTemplate(const void* dialogTemplate, size_t size, DialogInfo* info) {
  if (dialogTemplate == nullptr) return false;
  hostdev::ParsedDialog parsed;
  std::string reason;
  // A size of 0 means unknown, and then only the template's own counts and terminators limit the
  // reading. On failure `info` is not touched and the reason is dropped.
  if (!hostdev::Parse(dialogTemplate, size == 0 ? SIZE_MAX : size, &parsed, &reason)) return false;
  *info = DialogInfo();
  info->caption = hostdev::U8(parsed.caption);
  info->style = parsed.style;
  info->exStyle = parsed.exStyle;
  info->x = parsed.x;
  info->y = parsed.y;
  info->cx = parsed.cx;
  info->cy = parsed.cy;
  info->pointSize = parsed.pointSize;
  info->face = hostdev::U8(parsed.face);
  info->className = hostdev::U8(parsed.dialogClass);
  for (const hostdev::ParsedControl& c : parsed.controls) {
    ControlInfo ci;
    ci.id = c.id;
    ci.className = c.className;
    ci.text = hostdev::U8(c.title);
    ci.titleOrdinal = c.titleOrdinal;
    ci.style = c.style;
    ci.exStyle = c.exStyle;
    ci.x = c.x;
    ci.y = c.y;
    ci.cx = c.cx;
    ci.cy = c.cy;
    info->controls.push_back(ci);
  }
  return true;
}

}  // namespace device

// ---------------------------------------------------------------------------------------------
// platform.h
// ---------------------------------------------------------------------------------------------

using namespace hostdev;

// Runs a dialog from creation to destruction and returns the EndDialog result, or -1 on failure.
// It parses and checks the template, creates the windows, sends WM_INITDIALOG, loops until the
// dialog has ended, then sends WM_DESTROY, saves a snapshot and frees the windows. A procedure may
// open another dialog, which runs as a nested call.
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                DLGPROC procedure, LPARAM initParam) {
  if (dialogTemplate == nullptr) {
    DialogFailed("no template");
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  size_t size = SIZE_MAX;  // unknown unless the template is one of the program's resources
  ResourceBytesLeft(dialogTemplate, &size);
  ParsedDialog parsed;
  std::string reason;
  if (!Parse(dialogTemplate, size, &parsed, &reason)) {
    DialogFailed(reason);
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Checked before any window is created, so a failure here needs no clean-up.
  for (const ParsedControl& c : parsed.controls) {
    if (c.kind == kProgress && !g_commonControls) {
      DialogFailed("window class " + c.className +
                   " is not registered (InitCommonControls was not called)");
      SetLastError(kCannotFindClass);
      return -1;
    }
  }
  Window* dialog = new Window();
  dialog->kind = kDialog;
  dialog->text = parsed.caption;
  dialog->style = parsed.style;
  dialog->exStyle = parsed.exStyle;
  dialog->x = parsed.x;
  dialog->y = parsed.y;
  dialog->cx = parsed.cx;
  dialog->cy = parsed.cy;
  dialog->pointSize = parsed.pointSize;
  dialog->face = parsed.face;
  dialog->dialogClass = parsed.dialogClass;
  dialog->proc = procedure;
  dialog->className = "#32770";
  g_windows.insert(dialog);
  Window* firstTabStop = nullptr;
  for (const ParsedControl& pc : parsed.controls) {
    Window* c = new Window();
    c->kind = pc.kind;
    c->parent = dialog;
    c->id = pc.id;
    c->className = pc.className;
    c->text = pc.title;
    c->titleOrdinal = pc.titleOrdinal;
    c->style = pc.style;
    c->exStyle = pc.exStyle;
    c->x = pc.x;
    c->y = pc.y;
    c->cx = pc.cx;
    c->cy = pc.cy;
    dialog->controls.push_back(c);
    g_windows.insert(c);
    if (firstTabStop == nullptr && (c->style & WS_TABSTOP) != 0) firstTabStop = c;
  }
  // Must come before WM_INITDIALOG, so that code run by the procedure already finds this dialog as
  // the active one.
  g_dialogs.push_back(dialog);
  // Triggers count from the opening of a dialog. A nested dialog resets the counters too, and the
  // outer one goes on with whatever they hold afterwards.
  g_pumps = 0;
  g_files = 0;

  // wParam names the first control with WS_TABSTOP, or 0 if there is none. The procedure's answer
  // is ignored.
  SendToDialog(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), initParam);
  if (!dialog->ended) RecordShown(*dialog);  // one ended by WM_INITDIALOG was never seen
  while (!dialog->ended) {
    MSG msg;
    // The queue is emptied before the driver acts, so the program has dealt with one action before
    // the next one begins.
    if (TakeMessage(&msg)) {
      if (msg.message == WM_QUIT) {
        // The modal loop ends on a quit message and leaves it for the caller's own loop.
        dialog->ended = true;
        dialog->result = 0;
        QueueMessage(nullptr, WM_QUIT, msg.wParam, msg.lParam);
        break;
      }
      // A message may outlive its window or have none; it is then dropped and the loop goes on.
      if (msg.hwnd != nullptr && IsLiveWindow(msg.hwnd)) Deliver(msg.hwnd, msg.message, msg.wParam, msg.lParam);
      continue;
    }
    // Idle: the driver acts next.
    if (g_nextAction < g_script.size()) {
      // Triggers are not looked at here: when nothing is queued, no further pump may ever come, so
      // the next action runs even if its count has not been reached.
      Perform(g_script[g_nextAction++]);
      continue;
    }
    Record("driver: script exhausted");
    // With an empty queue and no actions left nothing could end the dialog, so it closes with -1
    // instead of waiting forever.
    dialog->ended = true;
    dialog->result = -1;
  }
  // Sent while the windows still exist. The result and the snapshot are taken afterwards, so
  // changes made by the WM_DESTROY handler are included in both.
  SendToDialog(dialog, WM_DESTROY, 0, 0);
  INT_PTR result = dialog->result;
  g_last = DialogInfoOf(*dialog);
  g_last.open = false;
  g_haveLast = true;
  Record("dialog closed " + std::to_string((long long)result));
  // The dialog leaves the stack before it is freed, so g_dialogs holds no dangling pointer and the
  // outer dialog becomes active again.
  g_dialogs.pop_back();
  DestroyWindows(dialog);
  return result;
}

BOOL EndDialog(HWND hwnd, INT_PTR result) {
  Window* w = FromHandle(hwnd);
  if (w == nullptr || w->kind != kDialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Nothing is destroyed here, so the procedure may go on using the dialog and its controls until
  // it returns. If called twice, the later result counts.
  w->ended = true;
  w->result = result;
  Record("enddialog " + std::to_string((long long)result));
  return TRUE;
}

HWND GetDlgItem(HWND hwnd, int id) {
  Window* w = FromHandle(hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Only dialogs have children; asking a control for one gives the same error as an unknown id.
  Window* c = w->kind == kDialog ? FindControl(w, id) : nullptr;
  if (c == nullptr) {
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
  }
  return ToHandle(c);
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (FromHandle(hwnd) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  static const WCHAR kEmpty[] = {0};
  // Goes through Deliver like any sent message, so a dialog's procedure sees WM_SETTEXT first. A
  // null text is passed on as an empty string.
  return Deliver(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : kEmpty)) != 0;
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int capacity) {
  // Emptied before the handle check, so the caller has a terminated string even when the call
  // fails.
  if (text != nullptr && capacity > 0) text[0] = 0;
  if (FromHandle(hwnd) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (text == nullptr || capacity <= 0) return 0;
  return (int)Deliver(hwnd, WM_GETTEXT, (WPARAM)capacity, reinterpret_cast<LPARAM>(text));
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FromHandle(hwnd) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return Deliver(hwnd, message, wParam, lParam);
}

BOOL UpdateWindow(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Record("repaint " + IdText(*w));
  return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Window* w = FromHandle(hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Read before the style changes, because the return value tells the earlier state.
  BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
  }
  Record("enable " + IdText(*w) + (enable ? " 1" : " 0"));
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return (w->style & WS_DISABLED) == 0;
}

void InitCommonControls(void) {
  // DialogBoxIndirectParamW refuses templates with a progress bar until this is set.
  g_commonControls = true;
  Record("initcommoncontrols");
}

BOOL SHInitDialog(PSHINITDLGINFO info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Window* w = FromHandle(info->hDlg);
  if (w == nullptr || w->kind != kDialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->shInit = true;
  // Kept for the driver: SHIDIF_DONEBUTTON in these flags lets it press IDOK in a dialog that has
  // no such button.
  w->shFlags = info->dwFlags;
  char flags[16];
  snprintf(flags, sizeof flags, "0x%x", info->dwFlags);
  Record(std::string("shinitdialog flags ") + flags);
  return TRUE;
}
