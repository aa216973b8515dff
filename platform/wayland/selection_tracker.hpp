#pragma once

#include <cstdint>
#include <deque>

namespace tavelin::wayland {

// Tells which selection announcements of the compositor are clipboard changes for the sync
// rules. The rules set their ignore flag before writing and count on the write coming back as
// exactly one change notification. On Wayland the compositor announces the selection
// asynchronously: our own write comes back later, and announcements of changes made before it
// (already replaced by it) may still be on the way. Our sources carry a mark type, so the
// announcement of our own write is recognised by its offer, not guessed from timing.
class SelectionTracker {
 public:
  using WriteId = std::uint64_t;

  enum class Verdict {
    kIgnore,        // no change for the rules: replaced before it was seen, or our own content
    kWriteSettled,  // our newest write has come back: its one change notification
    kChange,        // someone else set the clipboard: a change notification
  };

  // We set a source of ours as the selection.
  WriteId Wrote();
  // The compositor announced a new selection. `marked`: its offer carries our mark type.
  // `ownSourceLive`: our newest source has not been cancelled.
  Verdict Selection(bool marked, bool ownSourceLive);
  // The compositor has handled everything up to and including the write `id`. If its
  // announcement has not come by now, it will not come (or comes late); either way the write's
  // one notification is due. True when it is due now.
  bool Settled(WriteId id);

 private:
  // Our writes whose announcement has not come yet, oldest first. The compositor handles our
  // requests in order, so their announcements come in this order as well.
  std::deque<WriteId> outstanding_;
  WriteId next_ = 1;
};

}  // namespace tavelin::wayland
