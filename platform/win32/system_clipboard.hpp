#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string_view>

#include "platform/desktop_clipboard.hpp"
#include "platform/win32/clipboard.hpp"
#include "platform/win32/message_window.hpp"

namespace tavelin::win32 {

static_assert(WM_DRAWCLIPBOARD == 0x0308 && WM_CHANGECBCHAIN == 0x030D &&
              WM_CLIPBOARDUPDATE == 0x031D);

// The Windows clipboard. Changes are heard through the clipboard viewer chain, which a hidden
// top-level window of its own joins: each notification reports the change, with the clipboard's
// contents read at once, and is then passed on to the next viewer, and the window follows the chain
// as viewers come and go. The chain holds only as long as every viewer ahead passes notifications
// on: one that joined later and does not, or one that ended without leaving, would silence us for
// good. So the same window is also a format listener, which the system tells of every change
// itself; a change heard both ways is reported once, and our own write is reported once, by
// the write.
class SystemClipboard final : public DesktopClipboard {
 public:
  SystemClipboard();
  ~SystemClipboard() override;
  SystemClipboard(const SystemClipboard&) = delete;
  SystemClipboard& operator=(const SystemClipboard&) = delete;

  // Reports the write's change before it returns, also when it throws after emptying.
  void WriteText(std::u16string_view text) override;
  // Listens for changes, joins the viewer chain and reports the clipboard as it stands.
  void Watch(ChangeHandler onChange) override;
  // Leaves the viewer chain and stops listening.
  void Unwatch() override;

 private:
  LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Reports the change unless it was reported already, our write is running, or the clipboard
  // is being read for the change before it.
  void ClipboardChanged();
  // Runs the change handler for the clipboard as it stands now, read now.
  void ReportChange(ClipboardChange::Kind kind);
  // Runs the change handler for our own write: its text, or nothing when only the emptying
  // went through.
  void ReportOurWrite(std::optional<std::u16string_view> written);
  void WMDrawClipboard();
  void WMChangeCBChain(WPARAM removed, LPARAM next);
  void PassOn(UINT message, WPARAM wParam, LPARAM lParam);
  void LeaveChain();

  ChangeHandler onChange_;
  bool watching_ = false;
  HWND NextInChain = nullptr;
  // The clipboard's sequence number at the last change handled: the chain and the listener
  // both report each change, and the system repeats a report now and then.
  std::optional<DWORD> handledSequence_;
  bool writing_ = false;            // WriteText runs, and reports its change itself
  bool joining_ = false;            // SetClipboardViewer runs; Watch reports the clipboard itself
  bool reading_ = false;            // the clipboard is being read for a change
  bool heardWhileReading_ = false;  // a notification came meanwhile
  MessageWindow window_;
};

// The clipboard of this desktop session.
std::unique_ptr<DesktopClipboard> MakeDesktopClipboard();

}  // namespace tavelin::win32
