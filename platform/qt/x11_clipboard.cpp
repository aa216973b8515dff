#include "platform/qt/x11_clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

#include <utility>

#include "platform/qt/application.hpp"
#include "sync/datagram.hpp"
#include "sync/error.hpp"

namespace tavelin::qt {

std::unique_ptr<X11Clipboard> X11Clipboard::Start() {
  std::unique_ptr<X11Clipboard> clipboard(new X11Clipboard);
  clipboard->watch_ = ClipboardOwnerWatch::Start(
      [raw = clipboard.get()](const ClipboardOwnerWatch::Change& change) {
        raw->Changed(&change);
      });
  if (clipboard->watch_ == nullptr) return nullptr;
  return clipboard;
}

void X11Clipboard::Changed(const ClipboardOwnerWatch::Change* change) {
  // An error box opened by the handler runs the event loop, and another change may come in it.
  const auto* outer = std::exchange(about_, change);
  const bool outerInChange = std::exchange(inChange_, true);
  RunHandler(onChange_);
  about_ = outer;
  inChange_ = outerInChange;
}

const CopyContent* X11Clipboard::Content() {
  if (inChange_) return about_ != nullptr ? &about_->content : &written_;
  return watch_->Newest();
}

// A copy replaced before its types were asked may have offered text: the rules then ask whether
// it was a secret.
bool X11Clipboard::TextAvailable() {
  const CopyContent* content = Content();
  return content == nullptr || content->offersText || content->marks == CopyMarks::kGone;
}

// An owner that refuses, hangs or exits while asked leaves no text, just as a copy of the empty
// text does: neither is sent. Nor is anything while the newest copy is still being read; its
// change comes when it has been.
std::optional<ClipboardText> X11Clipboard::ReadText() {
  const CopyContent* content = Content();
  if (content == nullptr || !content->offersText) return std::nullopt;
  const bool secret = content->marks == CopyMarks::kSecret;
  if (content->tooLong && !secret) throw EPackageTooBig(kPackageTooBigText);
  if (!content->text) return std::nullopt;
  if (!secret) CheckTextFits(content->text->size());
  return ClipboardText{*content->text, secret};
}

// The marks are those of the copy that the change is about, and so is the text: its own owner
// gave both. When the copy was replaced before it could be asked, whether it was a password
// cannot be known any more: it counts as one whose text is gone (a manager took it over).
std::optional<SecretMark> X11Clipboard::SecretText() {
  const CopyContent* content = Content();
  if (content == nullptr) return std::nullopt;
  if (content->marks == CopyMarks::kGone) return SecretMark{.text = {}, .certain = false};
  if (content->marks != CopyMarks::kSecret) return std::nullopt;
  return SecretMark{.text = content->text};
}

std::optional<std::u16string> X11Clipboard::ChangedText() {
  const CopyContent* content = Content();
  if (content == nullptr) return std::nullopt;
  return content->text;
}

// In X server time. A copy's own timestamp says when it was made: a clipboard manager that puts
// a text back late, after it waited for the vanished owner (Klipper), stamps it with the time of
// the loss. A program that gives none (CurrentTime) gets the server's time of its request.
ChangeTimes X11Clipboard::ChangedAt() {
  if (about_ == nullptr || about_->first) return {};
  const ClipboardChange& change = about_->change;
  if (change.owner == XCB_WINDOW_NONE) return {change.at, std::nullopt, true};
  return {change.when != XCB_CURRENT_TIME ? change.when : change.at, about_->emptiedAt};
}

// Its change is reported here, as the rules expect of a write: the asking thread hears of it only
// later, and passes it on as ours.
void X11Clipboard::WriteText(std::u16string_view text) {
  QGuiApplication::clipboard()->setText(
      QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), QClipboard::Clipboard);
  std::u16string whole(text);
  watch_->Wrote(whole);
  written_ = {};
  written_.offersText = true;
  if (!whole.empty()) written_.text = std::move(whole);
  Changed(nullptr);
}

// There is no viewer chain on X11: every program hears of every change by itself, so nothing is
// passed on to anyone.
void X11Clipboard::Watch(ChangeHandler onChange) {
  onChange_ = std::move(onChange);
  RunHandler(onChange_);
}

void X11Clipboard::Unwatch() {
  onChange_ = {};
}

}  // namespace tavelin::qt
