#include "platform/win32/system_clipboard.hpp"

#include <utility>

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
    ReportOurWrite(std::nullopt);
    throw;
  }
  writing_ = false;
  ReportOurWrite(text);
}

void SystemClipboard::Watch(ChangeHandler onChange) {
  Unwatch();
  onChange_ = std::move(onChange);
  watching_ = true;
  handledSequence_.reset();
  // Before joining the chain: a change in between is then heard one way or the other.
  if (!AddClipboardFormatListener(window_.handle())) ThrowLastError();
  // The notification sent during the call goes no further: NextInChain is set only after it
  // returns. It is not reported either: the clipboard as it stands is read below, once in the
  // chain, so that it is reported first whatever the chain does.
  joining_ = true;
  NextInChain = SetClipboardViewer(window_.handle());
  joining_ = false;
  ReportChange(ClipboardChange::Kind::kStanding);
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
  // Passed on in every case, also when the change was skipped; and only after its contents were
  // read, so a manager further down the chain that takes each copy over at once does so after
  // the marks were read.
  struct PassOnLater {
    SystemClipboard& clipboard;
    ~PassOnLater() { clipboard.PassOn(WM_DRAWCLIPBOARD, 0, 0); }
  } passOn{*this};
  ClipboardChanged();
}

// A notification that comes while the clipboard is read for the change before it (a sent one is
// handled while the owner is asked, or renders) would be reported before that change, and dated
// after it; and a read inside the read would close the clipboard under it. It is reported after
// that change instead.
void SystemClipboard::ClipboardChanged() {
  if (writing_ || joining_) return;
  if (reading_) {
    heardWhileReading_ = true;
    return;
  }
  if (GetClipboardSequenceNumber() == handledSequence_) return;
  ReportChange(ClipboardChange::Kind::kCopy);
}

// Windows tells no time of a change: it is dated when its report is handled, before the read.
// The listener's reports are posted, and GetMessageTime tells when; but the chain's are sent,
// handled before any posted one, and tell none. Dated by the listener's, a change would be dated
// by the way it was heard first, and could look older than the one reported before it.
void SystemClipboard::ReportChange(ClipboardChange::Kind kind) {
  if (!watching_ || !onChange_) return;
  handledSequence_ = GetClipboardSequenceNumber();
  const DWORD at = GetTickCount();
  struct Reading {
    bool& flag;
    explicit Reading(bool& reading) : flag(reading) { flag = true; }
    ~Reading() { flag = false; }
  };
  ClipboardChange change = [&] {
    const Reading reading(reading_);
    return ReadClipboardContents(window_.handle());
  }();
  change.kind = kind;
  change.at = at;
  const bool heard = std::exchange(heardWhileReading_, false);
  onChange_(change);
  if (heard) ClipboardChanged();  // unless the handler's own message loop handled it already
}

void SystemClipboard::ReportOurWrite(std::optional<std::u16string_view> written) {
  if (!watching_ || !onChange_) return;
  handledSequence_ = GetClipboardSequenceNumber();
  ClipboardChange change;
  change.kind = ClipboardChange::Kind::kOurWrite;
  change.at = GetTickCount();
  if (written) {
    change.contents = ClipboardChange::Contents::kText;
    change.text = *written;
  }
  onChange_(change);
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
