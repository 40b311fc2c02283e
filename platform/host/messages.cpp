// The thread's message queue and message boxes.
#include "platform/host/host_internal.h"

#include <stdio.h>

#include <deque>

namespace hostdev {
namespace {

// Posted messages wait here in arrival order, one queue per thread, until PeekMessageW or
// TakeMessage copies them out. PeekMessageW can pick by window and message range and may leave its
// match queued, while TakeMessage removes the front one. DispatchMessageW checks the window again
// before Deliver, since it may have gone after the post. MessageBoxW bypasses the queue and
// answers at once.
thread_local std::deque<MSG> t_queue;

bool Matches(const MSG& msg, HWND window, UINT first, UINT last) {
  // The window value -1 selects only messages posted without a window; a null window accepts those
  // and every window's.
  if (window == (HWND)(intptr_t)-1) {
    if (msg.hwnd != nullptr) return false;  // thread messages only
  } else if (window != nullptr && !IsSelfOrChild(window, msg.hwnd)) {
    return false;
  }
  // Zero for both ends means no range filter. Otherwise both ends count, so 5 to 5 matches message
  // 5 alone.
  if (first == 0 && last == 0) return true;
  return msg.message >= first && msg.message <= last;
}

const char* IconName(UINT type) {
  // The mask drops the button bits: MB_YESNO | MB_ICONERROR is 0x14, which leaves 0x10, "error".
  switch (type & 0xF0u) {
    case MB_ICONERROR:
      return "error";
    case MB_ICONQUESTION:
      return "question";
    case MB_ICONWARNING:
      return "warning";
    case MB_ICONINFORMATION:
      return "info";
    default:
      return "none";
  }
}

}  // namespace

void QueueMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg = {};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  t_queue.push_back(msg);
}

bool TakeMessage(MSG* msg) {
  if (t_queue.empty()) return false;
  *msg = t_queue.front();
  t_queue.pop_front();
  return true;
}

}  // namespace hostdev

using namespace hostdev;

BOOL PeekMessageW(LPMSG msg, HWND window, UINT first, UINT last, UINT remove) {
  // This runs before the search so that a message it queues can be returned by this same call.
  OnPump();
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (auto it = t_queue.begin(); it != t_queue.end(); ++it) {
    if (!Matches(*it, window, first, last)) continue;
    *msg = *it;
    // Erasing invalidates `it`, so the loop must not go on after this.
    if ((remove & PM_REMOVE) != 0) t_queue.erase(it);
    return TRUE;
  }
  return FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  return FALSE;  // no keyboard on the simulated device: nothing to translate
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;  // a thread message has no window procedure
  if (!IsLiveWindow(msg->hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return Deliver(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null window is accepted and queues a thread message.
  if (window != nullptr && !IsLiveWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  QueueMessage(window, message, wParam, lParam);
  return TRUE;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::string text8 = text != nullptr ? ToUtf8(text) : std::string();
  std::string caption8 = caption != nullptr ? ToUtf8(caption) : std::string("Error");
  // "none" keeps a missing owner apart from a dead one, for which WindowName gives "".
  std::string ownerName = owner == nullptr ? "none" : WindowName(owner);
  if (ownerName.empty()) {
    // As on Windows, a box cannot belong to a window that does not exist.
    if (DeviceActive()) {
      Record(std::string("messagebox ") + IconName(type) + " owner invalid " + Quote(caption8) +
             " " + Quote(text8) + " -> failed");
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // With neither a device nor a dialog open, the text goes to stderr and no record is kept.
  if (!DeviceActive() && ActiveDialog() == nullptr) {
    fprintf(stderr, "%s: %s\n", caption8.c_str(), text8.c_str());
    return IDOK;
  }
  device::MessageBoxRecord record;
  record.caption = caption8;
  record.text = text8;
  record.type = type;
  record.owner = ownerName;
  State().messageBoxes.push_back(record);
  Record(std::string("messagebox ") + IconName(type) + " owner " + ownerName + " " +
         Quote(caption8) + " " + Quote(text8) + " -> IDOK");
  return IDOK;
}

HWND GetForegroundWindow(void) { return ActiveDialog(); }
