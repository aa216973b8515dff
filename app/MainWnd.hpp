#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/udp_endpoint.hpp"
#include "platform/win32/clipboard.hpp"
#include "platform/win32/message_window.hpp"
#include "platform/win32/popup_menu.hpp"
#include "platform/win32/timer.hpp"
#include "platform/win32/tray_icon.hpp"
#include "sync/sync_operations.hpp"
#include "sync/sync_rules.hpp"

namespace tavelin {

// Private message the window posts to itself when the clipboard offers new text.
inline constexpr UINT WM_CLIPBOARDTEXTCHANGED = WM_USER + 125;
static_assert(WM_CLIPBOARDTEXTCHANGED == 0x047D);
static_assert(WM_DRAWCLIPBOARD == 0x0308 && WM_CHANGECBCHAIN == 0x030D);

// The main window: never shown, it receives the clipboard notifications, owns the components
// and carries the program's logic in its handlers. Creating it starts everything; destroying
// it stops everything again, in the reverse order.
class TDlgMain final : private SyncOperations, private MainThreadWaker {
 public:
  // Throws when a component cannot start, above all ECouldNotBindSocket when another instance
  // holds the sync port. What was built until then is taken down again, FormDestroy aside.
  explicit TDlgMain(HINSTANCE instance);
  ~TDlgMain() override;
  TDlgMain(const TDlgMain&) = delete;
  TDlgMain& operator=(const TDlgMain&) = delete;

  void UDPServerUDPRead(std::string_view AData);
  void MPunktTavelinBeendenClick();
  void FormCreate();
  void FormDestroy();
  void TimerTimer();

  HWND Handle() const { return Window.handle(); }

 private:
  static constexpr UINT WM_UDPHANDOFF = WM_APP + 1;

  LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void WMDrawClipboard();
  void WMChangeCBChain(WPARAM removed, LPARAM next);
  void WMClipboardTextChanged();
  void WMEndSession(WPARAM ending);
  void TrayIconRightButtonUp();
  void Close();

  // SyncOperations
  bool TextAvailable() override;
  std::optional<std::u16string> ReadClipboardText() override;
  void WriteClipboardText(std::u16string_view text) override;
  bool ClipboardHoldsOwnWrite() override;
  std::uint32_t TickCount() override;
  void PostClipboardTextChanged() override;
  void SetTimerEnabled(bool enabled) override;
  void Broadcast(std::string_view datagram) override;

  // MainThreadWaker: called on a listener thread.
  void WakeMainThread() override;

  // State of the sync rules (LastSendID, LastReceivedID, IgnoreClipboardChange) and of the
  // viewer chain.
  SyncRules Rules{*this};
  HWND NextInChain = nullptr;
  // The clipboard's sequence number right after our last write; 0 before the first.
  DWORD OwnWriteSequence = 0;
  // Where listener threads post their wake-up; cleared before the window goes.
  std::atomic<HWND> HandoffWindow{nullptr};

  // Components in the order they are loaded. Members are destroyed in the reverse order, so the
  // window handle goes first and the endpoint last.
  UdpEndpoint UDPServer;
  win32::TrayIcon TrayIcon;
  win32::PopupMenu PopupMenu;
  win32::MenuItem MPunktTavelinBeenden;
  win32::Timer Timer;
  win32::MessageWindow Window;
  HWND Label1 = nullptr;  // child of the window, destroyed with it
};

// The one main window, owned by the application (main.cpp).
extern std::unique_ptr<TDlgMain> DlgMain;

// Ends the program at once with the usual shutdown, from wherever it is called; for Windows
// ending the session, which may stop the process as soon as the message has been answered.
[[noreturn]] void Halt(UINT exitCode);

}  // namespace tavelin
