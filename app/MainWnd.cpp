#include "app/MainWnd.hpp"

#include "sync/error.hpp"

namespace tavelin {
namespace {

// A program holds the clipboard open for a moment: a received text waiting for it lands a
// quarter of a second after it lets go at most.
constexpr int kRetryIntervalMs = 250;
// Another session's Tavelin holds the sync port: it is free again a few seconds after that one
// quits or its session goes to the back.
constexpr int kBindRetryIntervalMs = 3000;

constexpr char kOtherSessionTip[] =
    "Tavelin läuft in einer anderen Sitzung und synchronisiert dort.";

}  // namespace

// Loading order: the tray icon appears, the settle timer starts counting (so the text on the
// clipboard goes out once about 300 ms after start), the window is created, the endpoint
// activates (or waits, while another session's Tavelin holds the port), and last FormCreate
// starts watching the clipboard.
TDlgMain::TDlgMain()
    : Handoff([this] { UDPServer.RunPendingHandoffs(); }),
      UDPServer(Handoff, [this](std::string_view data) { UDPServerUDPRead(data); }),
      TrayIcon(desktop::ApplicationTitle()),
      MPunktTavelinBeenden(PopupMenu, "Tavelin beenden", [this] { MPunktTavelinBeendenClick(); }),
      Timer(kSettleMs, [this] { TimerTimer(); }),
      RetryTimer(
          kRetryIntervalMs, [this] { RetryTimerTimer(); }, false),
      RepeatTimer(
          kRepeatDelaysMs[0], [this] { RepeatTimerTimer(); }, false),
      BindRetryTimer(
          kBindRetryIntervalMs, [this] { BindRetryTimerTimer(); }, false),
      SessionWatch([this](bool inFront) { WMWtsSessionChange(inFront); }),
      Clipboard(desktop::MakeDesktopClipboard()),
      Window({.onClipboardTextChanged = [this] { WMClipboardTextChanged(); },
              .onEndSession = [] { Halt(0); }}) {
  TrayIcon.SetPopupMenu(PopupMenu);
  Claim.Start(SessionLock.HeldElsewhere(), SessionWatch.InFront());
  FormCreate();
}

// FormDestroy runs while the window still exists; the members then go in reverse order.
TDlgMain::~TDlgMain() {
  FormDestroy();
}

void TDlgMain::FormCreate() {
  // Watching reports the clipboard as it stands first; the flag makes the change step consume
  // that report, so starting sends nothing by itself (the settle timer does, once).
  Rules.IgnoreNextClipboardChange();
  Clipboard->HearChanges([this](std::uint32_t at) { Rules.ClipboardChangeHeard(at); });
  Clipboard->Watch([this](const ClipboardChange& change) { Rules.ClipboardChanged(change); });
}

void TDlgMain::FormDestroy() {
  Clipboard->Unwatch();
}

void TDlgMain::TimerTimer() {
  Rules.TimerTimer();
}

void TDlgMain::RetryTimerTimer() {
  Rules.RetryTimerTimer();
}

void TDlgMain::RepeatTimerTimer() {
  Rules.RepeatTimerTimer();
}

void TDlgMain::BindRetryTimerTimer() {
  Claim.BindRetryTimer();
}

void TDlgMain::WMWtsSessionChange(bool inFront) {
  Claim.SessionInFront(inFront);
}

void TDlgMain::UDPServerUDPRead(std::string_view AData) {
  Rules.UDPServerUDPRead(AData);
}

void TDlgMain::MPunktTavelinBeendenClick() {
  Close();
}

// The main window closing ends the application: the message loop stops and main() shuts down.
void TDlgMain::Close() {
  desktop::Terminate();
}

// The settle delay has begun: the endpoint reads the interface list now rather than between the
// countdown's end and the wire.
void TDlgMain::WMClipboardTextChanged() {
  Rules.WMClipboardTextChanged();
  UDPServer.PrepareBroadcast();
}

void TDlgMain::WriteClipboardText(std::u16string_view text) {
  Clipboard->WriteText(text);
}

std::uint32_t TDlgMain::TickCount() {
  return desktop::TickCount();
}

void TDlgMain::PostClipboardTextChanged() {
  Window.PostClipboardTextChanged();
}

void TDlgMain::SetTimerEnabled(bool enabled) {
  Timer.SetEnabled(enabled);
}

void TDlgMain::SetRetryTimerEnabled(bool enabled) {
  RetryTimer.SetEnabled(enabled);
}

void TDlgMain::StartRepeatTimer(std::uint32_t delayMs) {
  RepeatTimer.Restart(delayMs);
}

void TDlgMain::StopRepeatTimer() {
  RepeatTimer.SetEnabled(false);
}

// While another session's Tavelin holds the port, a copy here goes nowhere.
void TDlgMain::Broadcast(std::string_view datagram) {
  if (Claim.Held()) UDPServer.Broadcast(datagram);
}

bool TDlgMain::BindSyncPort() {
  try {
    UDPServer.Activate();
    return true;
  } catch (const ECouldNotBindSocket&) {
    return false;
  }
}

void TDlgMain::ReleaseSyncPort() {
  UDPServer.Deactivate();
}

void TDlgMain::SetBindRetryEnabled(bool enabled) {
  BindRetryTimer.SetEnabled(enabled);
}

void TDlgMain::ShowSyncingHere(bool here) {
  if (here) {
    TrayIcon.ResetTip();
  } else {
    TrayIcon.SetTip(kOtherSessionTip);
  }
}

}  // namespace tavelin
