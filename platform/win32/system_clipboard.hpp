#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_clipboard.hpp"
#include "platform/win32/clipboard.hpp"
#include "platform/win32/message_window.hpp"

namespace tavelin::win32 {

static_assert(WM_DRAWCLIPBOARD == 0x0308 && WM_CHANGECBCHAIN == 0x030D &&
              WM_CLIPBOARDUPDATE == 0x031D);

// The Windows clipboard. Changes are heard through the clipboard viewer chain, which a hidden
// top-level window of its own joins: each notification runs the change handler and is then
// passed on to the next viewer, and the window follows the chain as viewers come and go.
// The chain holds only as long as every viewer ahead passes notifications on: one that joined
// later and does not, or one that ended without leaving, would silence us for good. So the same
// window is also a format listener, which the system tells of every change itself; a change
// heard both ways runs the handler once, and our own write is reported once, by the write.
class SystemClipboard final : public DesktopClipboard {
 public:
  SystemClipboard();
  ~SystemClipboard() override;
  SystemClipboard(const SystemClipboard&) = delete;
  SystemClipboard& operator=(const SystemClipboard&) = delete;

  bool TextAvailable() override;
  std::optional<ClipboardText> ReadText() override;
  std::optional<SecretMark> SecretText() override;
  std::optional<std::u16string> ChangedText() override;
  // Windows tells no time of a change.
  ChangeTimes ChangedAt() override { return {}; }
  // Reports the write's change before it returns, also when it throws after emptying.
  void WriteText(std::u16string_view text) override;
  // Listens for changes and joins the viewer chain; the chain sends one notification at once.
  void Watch(ChangeHandler onChange) override;
  // Leaves the viewer chain and stops listening.
  void Unwatch() override;

 private:
  LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Runs the change handler unless this change was reported already or our write is running.
  void ClipboardChanged();
  // Runs the change handler for the clipboard as it stands now.
  void ReportChange();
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
  bool writing_ = false;  // WriteText runs, and reports its change itself
  MessageWindow window_;
};

// The clipboard of this desktop session.
std::unique_ptr<DesktopClipboard> MakeDesktopClipboard();

}  // namespace tavelin::win32
