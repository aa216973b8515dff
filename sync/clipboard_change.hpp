#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace tavelin {

// One clipboard change as its desktop saw it, captured when it happened: what it is, when, and
// what the clipboard held then. Each desktop makes these in its own folder, from its own facts,
// and nowhere else; the rules decide from them alone and never ask the clipboard again later.
struct ClipboardChange {
  enum class Kind {
    // Someone else's contents.
    kCopy,
    // The clipboard emptied, or its owner gone: no copy. A text there by the time it is looked at
    // (a manager's restore) comes later, as a change of its own.
    kOwnerLost,
    // The change a write of ours made: its contents are the text written.
    kOurWrite,
    // The clipboard as it stands when watching begins (on Windows, the answer to joining the
    // viewer chain): no change of anyone's at that moment.
    kStanding,
  };

  // What the contents were, as far as they could be had.
  enum class Contents {
    // `text`, and whether it was marked secret.
    kText,
    // No text offered (an image, files, nothing), or one that cannot be told from a failed
    // transfer (X11 and Wayland give an empty text for both): nothing to send. With `secret`,
    // they were marked, but their text could not be had.
    kNoText,
    // Replaced or gone before their marks could be asked (a manager took them over at once):
    // they may have been a password, or any copy.
    kGone,
    // They offered text that could not be had: `error` says why (the owner refused or hung, the
    // clipboard was held open, the text is longer than any datagram carries). With `secret`,
    // they were marked.
    kFailed,
  };

  Kind kind = Kind::kCopy;
  // When it happened, in the milliseconds of the tick count (wrapping after 2^32): the desktop
  // maps its own times (X server timestamps) onto that clock; where it tells none, the moment
  // the notification came.
  std::uint32_t at = 0;
  // When the clipboard lost its owner right before this change, with no copy in between; on the
  // same clock. Where the desktop cannot tell, nullopt.
  std::optional<std::uint32_t> emptiedAt;
  Contents contents = Contents::kNoText;
  // kText: the text up to its first NUL. An unmarked one was measured as it was had: one longer
  // than any datagram carries is kFailed with EPackageTooBig, and was not had whole. A marked one
  // is whole and was never measured: it is remembered, never sent.
  std::u16string text;
  // Its source marked the contents as not to be shared (a password manager).
  bool secret = false;
  // kFailed: the error to surface where the rules show it, at the countdown's end
  // (EClipboardException, EPackageTooBig). May be null: nothing to show.
  std::exception_ptr error;
};

}  // namespace tavelin
