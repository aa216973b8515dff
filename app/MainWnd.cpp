#include "app/MainWnd.hpp"

#include "platform/win32/application.hpp"
#include "platform/win32/wide.hpp"

namespace tavelin {
namespace {

// The application icon (MAINICON) at the size the system uses for small icons.
HICON SmallApplicationIcon(HINSTANCE instance) {
  return static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                       LR_SHARED));
}

HICON ApplicationIcon(HINSTANCE instance) {
  return static_cast<HICON>(
      LoadImageW(instance, L"MAINICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

}  // namespace

// Loading order: the tray icon appears, the settle timer starts counting (so the text on the
// clipboard goes out once about 300 ms after start), the window handle is created, the
// endpoint activates, and last FormCreate joins the viewer chain.
TDlgMain::TDlgMain(HINSTANCE instance)
    : UDPServer(*this, [this](std::string_view data) { UDPServerUDPRead(data); }),
      TrayIcon(
          SmallApplicationIcon(instance), win32::ApplicationTitle(),
          [this] { TrayIconRightButtonUp(); }, [this] { Close(); }),
      MPunktTavelinBeenden(PopupMenu, L"Tavelin beenden", [this] { MPunktTavelinBeendenClick(); }),
      Timer(300, [this] { TimerTimer(); }),
      Window({.className = L"TDlgMain",
              .caption = L"Tavelin",
              .style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
              .clientWidth = 262,
              .clientHeight = 50,
              .icon = ApplicationIcon(instance)},
             [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
               return WndProc(window, message, wParam, lParam);
             }) {
  Label1 = CreateWindowExW(0, L"STATIC", L"Empfänger für Tavelin", WS_CHILD | WS_VISIBLE, 16, 16,
                           157, 13, Window.handle(), nullptr, instance, nullptr);
  HandoffWindow = Window.handle();
  UDPServer.Activate();
  FormCreate();
}

// FormDestroy runs while the window handle still exists; the members then go in reverse order:
// the window handle, the timer, the menu, the tray icon, and last the endpoint with its threads.
TDlgMain::~TDlgMain() {
  FormDestroy();
  HandoffWindow = nullptr;
}

void TDlgMain::FormCreate() {
  // Joining the chain sends one notification at once; the flag makes the change step consume it.
  Rules.IgnoreNextClipboardChange();
  // Only after the call returns: the notification sent during the call goes no further.
  NextInChain = SetClipboardViewer(Window.handle());
}

void TDlgMain::FormDestroy() {
  ChangeClipboardChain(Window.handle(), NextInChain);
}

void TDlgMain::TimerTimer() {
  Rules.TimerTimer();
}

void TDlgMain::UDPServerUDPRead(std::string_view AData) {
  Rules.UDPServerUDPRead(AData);
}

void TDlgMain::MPunktTavelinBeendenClick() {
  Close();
}

// The main window closing ends the application: the message loop stops and main() shuts down.
void TDlgMain::Close() {
  PostQuitMessage(0);
}

LRESULT TDlgMain::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DRAWCLIPBOARD:
      WMDrawClipboard();
      return 0;
    case WM_CHANGECBCHAIN:
      WMChangeCBChain(wParam, lParam);
      return 0;
    case WM_CLIPBOARDTEXTCHANGED:
      WMClipboardTextChanged();
      return 0;
    case WM_UDPHANDOFF:
      UDPServer.RunPendingHandoffs();
      return 0;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      WMEndSession(wParam);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void TDlgMain::WMDrawClipboard() {
  Rules.ClipboardChanged();
  // Passed on in every case, also when the change step consumed or skipped it.
  if (NextInChain != nullptr) SendMessageW(NextInChain, WM_DRAWCLIPBOARD, 0, 0);
}

void TDlgMain::WMChangeCBChain(WPARAM removed, LPARAM next) {
  if (reinterpret_cast<HWND>(removed) == NextInChain) {
    NextInChain = reinterpret_cast<HWND>(next);
  } else if (NextInChain != nullptr) {
    SendMessageW(NextInChain, WM_CHANGECBCHAIN, removed, next);
  }
}

void TDlgMain::WMClipboardTextChanged() {
  Rules.WMClipboardTextChanged();
}

void TDlgMain::WMEndSession(WPARAM ending) {
  if (ending) Halt(0);
}

void TDlgMain::TrayIconRightButtonUp() {
  PopupMenu.Popup(Window.handle());
}

bool TDlgMain::TextAvailable() {
  return win32::ClipboardTextAvailable();
}

std::optional<std::u16string> TDlgMain::ReadClipboardText() {
  const std::optional<std::wstring> text = win32::ReadClipboardText(Window.handle());
  if (!text) return std::nullopt;
  return win32::ToUtf16(*text);
}

void TDlgMain::WriteClipboardText(std::u16string_view text) {
  win32::WriteClipboardText(Window.handle(), win32::ToWide(text));
  OwnWriteSequence = GetClipboardSequenceNumber();
}

// 0 means the number is not available to us; nothing counts as our own write then.
bool TDlgMain::ClipboardHoldsOwnWrite() {
  const DWORD sequence = GetClipboardSequenceNumber();
  return sequence != 0 && sequence == OwnWriteSequence;
}

std::uint32_t TDlgMain::TickCount() {
  return GetTickCount();
}

void TDlgMain::PostClipboardTextChanged() {
  PostMessageW(Window.handle(), WM_CLIPBOARDTEXTCHANGED, 0, 0);
}

void TDlgMain::SetTimerEnabled(bool enabled) {
  Timer.SetEnabled(enabled);
}

void TDlgMain::Broadcast(std::string_view datagram) {
  UDPServer.Broadcast(datagram);
}

void TDlgMain::WakeMainThread() {
  if (HWND window = HandoffWindow.load()) PostMessageW(window, WM_UDPHANDOFF, 0, 0);
}

}  // namespace tavelin
