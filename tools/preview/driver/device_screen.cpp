// The device's full-screen dialog geometry and shell bars for the preview driver
// (device_screen.h).
#include "tools/preview/driver/device_screen.h"

#include <algorithm>

namespace devicescreen {

namespace {

const WCHAR kBarClass[] = L"PocketsfxPreviewShellBar";
// The bars' colours: the navigation bar dark blue with white text, the menu bar light grey.
const COLORREF kNavigationColour = RGB(0x10, 0x3C, 0x8C);
const COLORREF kNavigationText = RGB(0xFF, 0xFF, 0xFF);
const COLORREF kMenuColour = RGB(0xD8, 0xD8, 0xD8);
const COLORREF kMenuLine = RGB(0x80, 0x80, 0x80);
// The title's font, as the shell's: Tahoma, bold, in points.
const int kTitlePoints = 8;

bool ParseNumber(const std::wstring& text, int* value) {
  // At most five digits keep `n` at or below 99999, so the sum cannot overflow an int. For "240"
  // it goes 2, 24, 240; a sign, a space or an empty text is refused.
  if (text.empty() || text.size() > 5) return false;
  int n = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    n = n * 10 + (c - L'0');
  }
  *value = n;
  return true;
}

// `rect` of `control`'s client area in the client coordinates of its dialog, and that client
// area.
void InDialog(HWND control, const RECT& rect, RECT* inDialog, RECT* dialogClient) {
  HWND dialog = GetParent(control);
  *inDialog = rect;
  // A RECT is laid out as two points, so a count of 2 maps both of its corners in one call.
  MapWindowPoints(control, dialog, (POINT*)inDialog, 2);
  GetClientRect(dialog, dialogClient);
}

}  // namespace

bool ParseDeviceScreen(const std::wstring& size, const std::wstring& bar, DeviceScreen* screen) {
  size_t x = size.find(L'x');
  DeviceScreen s;
  // The text splits at its first 'x': "240x320" gives 240 and 320. A second 'x' lands in the
  // height, where ParseNumber refuses it. `*screen` is written only once every check has passed.
  if (x == std::wstring::npos || !ParseNumber(size.substr(0, x), &s.width) ||
      !ParseNumber(size.substr(x + 1), &s.height) || !ParseNumber(bar, &s.bar)) {
    return false;
  }
  // At least one row must remain between the bars: with a bar of 26, a height of 320 leaves 268
  // rows, while 52 is refused. A bar of 0 is accepted.
  if (s.width <= 0 || s.height <= 2 * s.bar) return false;
  *screen = s;
  return true;
}

bool DesktopMatches(const DeviceScreen& screen, std::string* actual) {
  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  *actual = std::to_string(width) + "x" + std::to_string(height);
  return width == screen.width && height == screen.height;
}

bool MakeFullScreen(HWND dialog, const DeviceScreen& screen) {
  LONG style = GetWindowLongW(dialog, GWL_STYLE);
  LONG extended = GetWindowLongW(dialog, GWL_EXSTYLE);
  // Without caption and borders the client area fills the whole window, which the final check
  // relies on.
  SetWindowLongW(dialog, GWL_STYLE, style & ~(LONG)(WS_CAPTION | WS_THICKFRAME | WS_BORDER));
  SetWindowLongW(dialog, GWL_EXSTYLE,
                 extended & ~(LONG)(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE));
  RECT want = screen.DialogRect();
  // SWP_FRAMECHANGED makes the window recompute its client area; without it the removed frame
  // could still be counted. Stacking order and activation stay as they were.
  SetWindowPos(dialog, nullptr, want.left, want.top, want.right - want.left,
               want.bottom - want.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  RECT got = {0, 0, 0, 0}, client = {0, 0, 0, 0};
  GetWindowRect(dialog, &got);
  GetClientRect(dialog, &client);
  // A client rectangle starts at 0,0, so its right and bottom are its size. For a 240x320 screen
  // with bars of 26 the window must lie at 0,26 to 240,294 and its client area must measure 240 by
  // 268.
  return EqualRect(&got, &want) && client.right == want.right - want.left &&
         client.bottom == want.bottom - want.top;
}

ShellBars::~ShellBars() {
  // The windows go before the font, since painting uses it. DestroyWindow works only on the thread
  // that created the window, so the object must end on the thread that called Show.
  if (navigation_ != nullptr) DestroyWindow(navigation_);
  if (menu_ != nullptr) DestroyWindow(menu_);
  if (font_ != nullptr) DeleteObject(font_);
}

bool ShellBars::Show(const DeviceScreen& screen, const std::wstring& title) {
  WNDCLASSW kind;
  ZeroMemory(&kind, sizeof kind);
  kind.lpfnWndProc = Proc;
  kind.hInstance = GetModuleHandleW(nullptr);
  kind.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
  kind.lpszClassName = kBarClass;
  RegisterClassW(&kind);  // fails harmlessly when it is registered already
  title_ = title;
  HDC screenDc = GetDC(nullptr);
  int dpi = GetDeviceCaps(screenDc, LOGPIXELSY);
  ReleaseDC(nullptr, screenDc);
  // A negative height asks for the height of the characters rather than of the whole cell. At 96
  // DPI, 8 points become MulDiv(8, 96, 72) = 11 pixels.
  font_ = CreateFontW(-MulDiv(kTitlePoints, dpi, 72), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                      DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH, L"Tahoma");
  const DWORD style = WS_POPUP;
  const DWORD extended = WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;
  navigation_ = CreateWindowExW(extended, kBarClass, L"navigation bar", style, 0, 0, screen.width,
                                screen.bar, nullptr, nullptr, kind.hInstance, nullptr);
  menu_ = CreateWindowExW(extended, kBarClass, L"menu bar", style, 0, screen.height - screen.bar,
                          screen.width, screen.bar, nullptr, nullptr, kind.hInstance, nullptr);
  if (navigation_ == nullptr || menu_ == nullptr) return false;
  // Proc finds its object through this pointer, so it has to be set before the bars are shown:
  // UpdateWindow below paints at once, and a bar without the pointer would stay empty. The windows
  // keep the object's address, so it must not move while they exist.
  SetWindowLongPtrW(navigation_, GWLP_USERDATA, (LONG_PTR)this);
  SetWindowLongPtrW(menu_, GWLP_USERDATA, (LONG_PTR)this);
  for (HWND bar : {navigation_, menu_}) {
    ShowWindow(bar, SW_SHOWNOACTIVATE);
    UpdateWindow(bar);
  }
  return true;
}

LRESULT CALLBACK ShellBars::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ShellBars* bars = (ShellBars*)GetWindowLongPtrW(window, GWLP_USERDATA);
  // A click on a bar must not take activation away from the dialog being shown.
  if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    // BeginPaint also clears the update region. It runs even while `bars` is still null, because
    // otherwise WM_PAINT would keep coming back.
    HDC dc = BeginPaint(window, &paint);
    if (bars != nullptr) bars->Paint(window, dc);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void ShellBars::Paint(HWND window, HDC dc) const {
  RECT r;
  GetClientRect(window, &r);
  if (window == menu_) {
    HBRUSH fill = CreateSolidBrush(kMenuColour);
    FillRect(dc, &r, fill);
    DeleteObject(fill);
    HPEN line = CreatePen(PS_SOLID, 1, kMenuLine);
    HGDIOBJ old = SelectObject(dc, line);
    MoveToEx(dc, 0, 0, nullptr);
    // LineTo leaves out its end point, and r.right is one past the last pixel, so the line spans
    // the full width.
    LineTo(dc, r.right, 0);
    // A pen must be out of the device context before it is deleted, hence the old one goes back
    // first.
    SelectObject(dc, old);
    DeleteObject(line);
    return;
  }
  HBRUSH fill = CreateSolidBrush(kNavigationColour);
  FillRect(dc, &r, fill);
  DeleteObject(fill);
  HGDIOBJ oldFont = SelectObject(dc, font_);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kNavigationText);
  // The OK button at the right, as wide as the bar is high and a half; the title left of it.
  const int pad = r.bottom / 4;
  // With a bar 26 high and 240 wide, `pad` is 6 and the button runs from 201 to 237 across and
  // from 3 to 23 down.
  RECT ok = {r.right - r.bottom * 3 / 2, pad / 2, r.right - pad / 2, r.bottom - pad / 2};
  HPEN edge = CreatePen(PS_SOLID, 1, kNavigationText);
  HGDIOBJ oldPen = SelectObject(dc, edge);
  // RoundRect fills its inside with the current brush; the null brush leaves the bar's colour
  // there.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  RoundRect(dc, ok.left, ok.top, ok.right, ok.bottom, pad, pad);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(edge);
  DrawTextW(dc, L"ok", 2, &ok, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  // In the same example the title gets 6 to 195, and DT_END_ELLIPSIS shortens one that is longer.
  RECT text = {pad, 0, ok.left - pad, r.bottom};
  DrawTextW(dc, title_.c_str(), (int)title_.size(), &text,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  SelectObject(dc, oldFont);
}

void PumpFor(DWORD ms) {
  DWORD start = GetTickCount();
  // The queue is emptied at least once, even for 0 ms. The unsigned difference of ticks stays
  // right when GetTickCount wraps around.
  do {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(10);
  } while (GetTickCount() - start < ms);
}

SIZE ShownFromCorner(HWND control, const RECT& area) {
  RECT r, client;
  InDialog(control, area, &r, &client);
  // This is the overlap of the two rectangles, with a negative one taken as 0. An area from 10 to
  // 100 in a client area 80 wide shows 70.
  SIZE shown = {std::max(0L, std::min(r.right, client.right) - std::max(r.left, client.left)),
                std::max(0L, std::min(r.bottom, client.bottom) - std::max(r.top, client.top))};
  // Text begins at the corner: when the corner itself is cut off, nothing of its start shows.
  if (r.left < client.left || r.top < client.top) shown.cx = shown.cy = 0;
  return shown;
}

SIZE ShownAroundCentre(HWND control, const RECT& area) {
  RECT r, client;
  InDialog(control, area, &r, &client);
  // For an area from 10 to 50 in a client area from 0 to 40, `centre2` is 60, `a` is 2 * 40 - 60 =
  // 20 and `b` is 60 - 2 * 10 = 40, so 20 pixels around the centre show. When the centre itself is
  // cut off, one of the two turns negative and the result is 0.
  auto half = [](LONG low, LONG high, LONG shownLow, LONG shownHigh) {
    LONG centre2 = low + high;  // twice the centre, to keep halves exact
    LONG a = 2 * std::min(high, shownHigh) - centre2, b = centre2 - 2 * std::max(low, shownLow);
    return std::max(0L, std::min(a, b));
  };
  return SIZE{half(r.left, r.right, client.left, client.right),
              half(r.top, r.bottom, client.top, client.bottom)};
}

}  // namespace devicescreen
