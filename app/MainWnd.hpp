#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The desktop's operations under the same names on every desktop; the build puts the folder of
// this desktop (platform/win32 or platform/qt) on the include path.
#include "desktop.hpp"
#include "net/port_claim.hpp"
#include "net/udp_endpoint.hpp"
#include "platform/desktop_clipboard.hpp"
#include "sync/sync_operations.hpp"
#include "sync/sync_rules.hpp"

namespace tavelin {

// The main window: never shown, it hears of clipboard changes, owns the components and carries
// the program's logic in its handlers. Creating it starts everything; destroying it stops
// everything again, in the reverse order. The same class on every desktop: only the components
// differ.
class TDlgMain final : private SyncOperations, private PortClaimOperations {
 public:
  // Throws when a component cannot start, above all ECouldNotBindSocket when another instance
  // runs in this session. (One in another session holding the sync port is no error: this one
  // waits for the port.) What was built until then is taken down again, FormDestroy aside.
  TDlgMain();
  ~TDlgMain() override;
  TDlgMain(const TDlgMain&) = delete;
  TDlgMain& operator=(const TDlgMain&) = delete;

  void UDPServerUDPRead(std::string_view AData);
  void MPunktTavelinBeendenClick();
  void FormCreate();
  void FormDestroy();
  void TimerTimer();
  void RetryTimerTimer();
  void RepeatTimerTimer();
  void BindRetryTimerTimer();

 private:
  void WMClipboardTextChanged();
  void WMWtsSessionChange(bool inFront);
  void Close();

  // SyncOperations
  void WriteClipboardText(std::u16string_view text) override;
  std::uint32_t TickCount() override;
  void PostClipboardTextChanged() override;
  void SetTimerEnabled(bool enabled) override;
  void SetRetryTimerEnabled(bool enabled) override;
  void StartRepeatTimer(std::uint32_t delayMs) override;
  void StopRepeatTimer() override;
  void Broadcast(std::string_view datagram) override;

  // PortClaimOperations
  bool BindSyncPort() override;
  void ReleaseSyncPort() override;
  void SetBindRetryEnabled(bool enabled) override;
  void ShowSyncingHere(bool here) override;

  // Tells a second start in this session from a start in another one; held to the end.
  desktop::SessionLock SessionLock;
  // State of the sync rules: LastSendID, LastReceivedID, IgnoreClipboardChange.
  SyncRules Rules{*this};
  // Whether this session's Tavelin holds the sync port, or waits for it.
  PortClaim Claim{static_cast<PortClaimOperations&>(*this)};
  // The listener threads' way to the main thread; it outlives the endpoint, which joins them.
  desktop::MainThreadLink Handoff;

  // Components in the order they are loaded. Members are destroyed in the reverse order: the
  // window first, the endpoint with its threads last.
  UdpEndpoint UDPServer;
  desktop::TrayIcon TrayIcon;
  desktop::PopupMenu PopupMenu;
  desktop::MenuItem MPunktTavelinBeenden;
  desktop::Timer Timer;
  // Tries a received text again while another program holds the clipboard; idle otherwise.
  desktop::Timer RetryTimer;
  // Sends the copies' repeats; idle until a copy has gone out.
  desktop::Timer RepeatTimer;
  // Tries the sync port again while another session holds it; idle otherwise.
  desktop::Timer BindRetryTimer;
  // Tells when the user switches to another session and back.
  desktop::FrontSessionWatch SessionWatch;
  std::unique_ptr<DesktopClipboard> Clipboard;
  desktop::FormWindow Window;
};

// The one main window, owned by the application (main.cpp).
extern std::unique_ptr<TDlgMain> DlgMain;

// Ends the program at once with the usual shutdown, from wherever it is called; for the session
// ending, which may stop the process as soon as the notice has been answered.
[[noreturn]] void Halt(int exitCode);

}  // namespace tavelin
