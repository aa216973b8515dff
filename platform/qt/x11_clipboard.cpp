#include "platform/qt/x11_clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

#include <utility>

#include "platform/qt/application.hpp"
#include "platform/qt/tick_count.hpp"

namespace tavelin::qt {

std::unique_ptr<X11Clipboard> X11Clipboard::Start() {
  std::unique_ptr<X11Clipboard> clipboard(new X11Clipboard);
  clipboard->watch_ = ClipboardOwnerWatch::Start(
      [raw = clipboard.get()](const ClipboardChange& change) { raw->Arrived(change); },
      [raw = clipboard.get()](std::uint32_t at) {
        // Only while watching: its change is reported then too.
        if (raw->onChange_ && raw->onHeard_) raw->onHeard_(at);
      });
  if (clipboard->watch_ == nullptr) return nullptr;
  return clipboard;
}

// The first change the watch hands over is the clipboard as it stood when it started; a write
// of ours made before that came has replaced it.
void X11Clipboard::Arrived(const ClipboardChange& change) {
  if (change.kind == ClipboardChange::Kind::kStanding && latest_) return;
  latest_ = change;
  if (onChange_) Report(change);
}

void X11Clipboard::Report(const ClipboardChange& change) {
  // A copy of the handler: an error box it opens runs the event loop, where Unwatch may come.
  const ChangeHandler handler = onChange_;
  RunHandler([&] { handler(change); });
}

// Reported here: the asking thread hears of it only later, and passes our own ownership on to
// nobody.
void X11Clipboard::WriteText(std::u16string_view text) {
  QGuiApplication::clipboard()->setText(
      QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), QClipboard::Clipboard);
  ClipboardChange change;
  change.kind = ClipboardChange::Kind::kOurWrite;
  change.at = TickCount();
  const std::u16string_view upToNul = text.substr(0, text.find(u'\0'));
  if (!upToNul.empty()) {
    change.contents = ClipboardChange::Contents::kText;
    change.text = upToNul;
  }
  latest_ = change;
  if (onChange_) Report(change);
}

// There is no viewer chain on X11: every program hears of every change by itself, so nothing is
// passed on to anyone.
void X11Clipboard::Watch(ChangeHandler onChange) {
  onChange_ = std::move(onChange);
  // Else the watch has not asked the clipboard yet: its first change is the one.
  if (!latest_) return;
  ClipboardChange standing = *latest_;
  standing.kind = ClipboardChange::Kind::kStanding;
  Report(standing);
}

void X11Clipboard::Unwatch() {
  onChange_ = {};
}

}  // namespace tavelin::qt
