#include "platform/qt/x11_change.hpp"

#include <exception>

#include "sync/error.hpp"

namespace tavelin::qt {
namespace {

using Contents = ClipboardChange::Contents;

// The marks and the text are those of the copy that the change is about: its own owner gave
// both. An owner that will not list its types (it hangs) is a failed read with nothing to show:
// the copy is the user's all the same. One that refuses the text or exits while asked leaves no
// text, just as a copy of the empty text does: neither is sent. A copy replaced before it could
// be asked may have been a password or any copy.
void Describe(const CopyContent& content, ClipboardChange& change) {
  if (content.marks == CopyMarks::kGone) {
    change.contents = Contents::kGone;
    return;
  }
  if (content.marks == CopyMarks::kUnknown) {
    change.contents = Contents::kFailed;
    return;
  }
  if (!content.offersText) return;
  change.secret = content.marks == CopyMarks::kSecret;
  // A secret is remembered whole, never measured; too long to be read whole, it is a mark alone.
  if (content.tooLong && !change.secret) {
    change.contents = Contents::kFailed;
    change.error = std::make_exception_ptr(EPackageTooBig(kPackageTooBigText));
    return;
  }
  if (!content.text) return;
  change.contents = Contents::kText;
  change.text = *content.text;
}

// In X server time, which only grows. A copy made right after the clipboard lost its owner,
// though, says by its own timestamp how long after the loss it was made: a clipboard manager that
// puts a text back late, once it has waited for the vanished owner (Klipper), stamps it with the
// time of the loss plus 1 ms. A program that gives no time of its own (CurrentTime) gets the
// server's time of its request, and one that claims a time before the loss counts as made at the
// loss. A copy that could not be asked keeps the server's time: the copy that replaced it is
// judged by the gap between the two.
xcb_timestamp_t MadeAt(const CapturedChange& captured) {
  const CopyContent& content = captured.content;
  const bool asked = content.marks != CopyMarks::kGone &&
                     (content.marks != CopyMarks::kSecret || content.text.has_value());
  if (!captured.emptiedAt || !asked) return captured.change.at;
  // X server time wraps after 49 days: the difference tells which came first.
  const bool madeAfterLoss =
      static_cast<std::int32_t>(captured.change.when - *captured.emptiedAt) > 0;
  return madeAfterLoss ? captured.change.when : *captured.emptiedAt;
}

}  // namespace

ClipboardChange ChangeOf(const CapturedChange& captured, const ServerClock& clock) {
  ClipboardChange change;
  if (captured.change.owner == XCB_WINDOW_NONE) {
    change.kind = ClipboardChange::Kind::kOwnerLost;
    change.at = clock.Tick(captured.change.at);
    return change;
  }
  Describe(captured.content, change);
  change.at = clock.Tick(MadeAt(captured));
  if (captured.emptiedAt) change.emptiedAt = clock.Tick(*captured.emptiedAt);
  return change;
}

ClipboardChange StandingChange(const CopyContent& content, std::uint32_t tick) {
  ClipboardChange change;
  change.kind = ClipboardChange::Kind::kStanding;
  change.at = tick;
  Describe(content, change);
  return change;
}

}  // namespace tavelin::qt
