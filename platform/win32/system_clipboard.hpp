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

static_assert(WM_DRAWCLIPBOARD == 0x0308 && WM_CHANGECBCHAIN == 0x030D);

// The Windows clipboard. Changes are heard through the clipboard viewer chain, which a hidden
// top-level window of its own joins: each notification runs the change handler and is then
// passed on to the next viewer, and the window follows the chain as viewers come and go.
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
  void WriteText(std::u16string_view text) override;
  // Joins the viewer chain; the system sends one notification at once.
  void Watch(ChangeHandler onChange) override;
  // Leaves the viewer chain.
  void Unwatch() override;

 private:
  LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void WMDrawClipboard();
  void WMChangeCBChain(WPARAM removed, LPARAM next);

  ChangeHandler onChange_;
  bool watching_ = false;
  HWND NextInChain = nullptr;
  MessageWindow window_;
};

// The clipboard of this desktop session.
std::unique_ptr<DesktopClipboard> MakeDesktopClipboard();

}  // namespace tavelin::win32
