#include "platform/win32/system_clipboard.hpp"

#include "platform/win32/system_error.hpp"
#include "platform/win32/wide.hpp"
#include "sync/error.hpp"

namespace tavelin::win32 {

SystemClipboard::SystemClipboard()
    : window_({.className = L"TavelinClipboardViewer"},
              [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
                return WndProc(window, message, wParam, lParam);
              }) {}

SystemClipboard::~SystemClipboard() {
  Unwatch();
}

bool SystemClipboard::TextAvailable() {
  return ClipboardTextAvailable();
}

std::optional<ClipboardText> SystemClipboard::ReadText() {
  const WideClipboardText read = ReadClipboardText(window_.handle());
  return ClipboardText{ToUtf16(read.text), read.secret};
}

std::optional<SecretMark> SystemClipboard::SecretText() {
  const std::optional<WideSecretMark> mark = ReadSecretClipboardText(window_.handle());
  if (!mark) return std::nullopt;
  if (!mark->text) return SecretMark{};
  return SecretMark{ToUtf16(*mark->text)};
}

// The change step runs while the notification is being sent: the clipboard holds what it is
// about, unless it changed again at once (then another notification follows).
std::optional<std::u16string> SystemClipboard::ChangedText() {
  const std::optional<std::wstring> text = ReadWholeClipboardText(window_.handle());
  if (!text) return std::nullopt;
  return ToUtf16(*text);
}

// Reported here, once, before any report of a change made after it: the listener's report of
// the write is only queued, and a viewer ahead passes the chain's on when it likes, so another
// program's copy could come first and be taken for the write's (it would then count as ours and
// never go out). What comes while the write runs (a late report of a change before it, handled
// while the old owner is asked to let go) is the write's too.
void SystemClipboard::WriteText(std::u16string_view text) {
  const std::wstring wide = ToWide(text);
  writing_ = true;
  try {
    WriteClipboardText(window_.handle(), wide);
  } catch (const EClipboardException&) {
    writing_ = false;  // the clipboard is untouched
    throw;
  } catch (...) {
    writing_ = false;  // emptied, and that is a change
    ReportChange();
    throw;
  }
  writing_ = false;
  ReportChange();
}

void SystemClipboard::Watch(ChangeHandler onChange) {
  Unwatch();
  onChange_ = std::move(onChange);
  watching_ = true;
  handledSequence_.reset();
  // Before joining the chain: a change in between is then heard one way or the other.
  if (!AddClipboardFormatListener(window_.handle())) ThrowLastError();
  // Only after the call returns: the notification sent during the call goes no further.
  NextInChain = SetClipboardViewer(window_.handle());
}

void SystemClipboard::Unwatch() {
  if (!watching_) return;
  watching_ = false;
  LeaveChain();
  NextInChain = nullptr;
  RemoveClipboardFormatListener(window_.handle());
}

LRESULT SystemClipboard::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DRAWCLIPBOARD:
      WMDrawClipboard();
      return 0;
    case WM_CHANGECBCHAIN:
      WMChangeCBChain(wParam, lParam);
      return 0;
    case WM_CLIPBOARDUPDATE:
      ClipboardChanged();
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The chain's messages are passed on without waiting for the next viewer to handle them: one
// that hangs would keep the main thread from everything else for as long, and a time limit
// would drop the message, for it and for every viewer after it (so Wine does). Queued, it
// reaches them whenever it is handled.
void SystemClipboard::PassOn(UINT message, WPARAM wParam, LPARAM lParam) {
  if (NextInChain != nullptr) SendNotifyMessageW(NextInChain, message, wParam, lParam);
}

// ChangeClipboardChain tells the first viewer of the chain, which passes it on towards us, and
// waits for it: a viewer that joined after us and hangs would keep the program from ending. So
// that one is told the same without waiting; it passes it on when it is back. When we are
// first, only the system can take us out.
void SystemClipboard::LeaveChain() {
  const HWND self = window_.handle();
  const HWND first = GetClipboardViewer();
  if (first == self || first == nullptr) {
    ChangeClipboardChain(self, NextInChain);
  } else {
    SendNotifyMessageW(first, WM_CHANGECBCHAIN, reinterpret_cast<WPARAM>(self),
                       reinterpret_cast<LPARAM>(NextInChain));
  }
}

void SystemClipboard::WMDrawClipboard() {
  // Passed on in every case, also when the change step consumed or skipped it, or failed to read
  // a secret's text (its error is shown afterwards).
  struct PassOnLater {
    SystemClipboard& clipboard;
    ~PassOnLater() { clipboard.PassOn(WM_DRAWCLIPBOARD, 0, 0); }
  } passOn{*this};
  ClipboardChanged();
}

void SystemClipboard::ClipboardChanged() {
  if (writing_ || GetClipboardSequenceNumber() == handledSequence_) return;
  ReportChange();
}

void SystemClipboard::ReportChange() {
  if (!watching_ || !onChange_) return;
  handledSequence_ = GetClipboardSequenceNumber();
  onChange_();
}

void SystemClipboard::WMChangeCBChain(WPARAM removed, LPARAM next) {
  if (reinterpret_cast<HWND>(removed) == NextInChain) {
    NextInChain = reinterpret_cast<HWND>(next);
  } else {
    PassOn(WM_CHANGECBCHAIN, removed, next);
  }
}

std::unique_ptr<DesktopClipboard> MakeDesktopClipboard() {
  return std::make_unique<SystemClipboard>();
}

}  // namespace tavelin::win32
