#include "platform/qt/x11_clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

#include <cstdint>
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

// In X server time. The server's time of each change only grows, and changes are compared by it.
// A copy made right after the clipboard lost its owner, though, says by its own timestamp how
// long after the loss it was made: a clipboard manager that puts a text back late, once it has
// waited for the vanished owner (Klipper), stamps it with the time of the loss plus 1 ms. A
// program that gives no time of its own (CurrentTime) gets the server's time of its request, and
// one that claims a time before the loss counts as made at the loss. A copy that could not be
// asked keeps the server's time: the copy that replaced it is judged by the gap between the two.
ChangeTimes X11Clipboard::ChangedAt() {
  if (about_ == nullptr || about_->first) return {};
  const ClipboardChange& change = about_->change;
  if (change.owner == XCB_WINDOW_NONE) return {change.at, std::nullopt, true};
  const std::optional<xcb_timestamp_t> emptiedAt = about_->emptiedAt;
  const CopyContent& content = about_->content;
  const bool asked = content.marks != CopyMarks::kGone &&
                     (content.marks != CopyMarks::kSecret || content.text.has_value());
  if (!emptiedAt || !asked) return {change.at, emptiedAt};
  // X server time wraps after 49 days: the difference tells which came first.
  const bool madeAfterLoss = static_cast<std::int32_t>(change.when - *emptiedAt) > 0;
  return {madeAfterLoss ? change.when : *emptiedAt, emptiedAt};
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
