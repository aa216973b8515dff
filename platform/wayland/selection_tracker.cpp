#include "platform/wayland/selection_tracker.hpp"

#include <algorithm>

namespace tavelin::wayland {

SelectionTracker::WriteId SelectionTracker::Wrote() {
  outstanding_.push_back(next_);
  return next_++;
}

SelectionTracker::Verdict SelectionTracker::Selection(bool marked, bool ownSourceLive) {
  if (!outstanding_.empty()) {
    // A foreign selection announced before ours came back was replaced by our write before
    // anyone could read it.
    if (!marked) return Verdict::kIgnore;
    outstanding_.pop_front();
    // Several writes in a row: the flag was set for all of them and is consumed once.
    return outstanding_.empty() ? Verdict::kWriteSettled : Verdict::kIgnore;
  }
  // Our source is still the selection: the clipboard holds what we wrote, and that write's
  // notification was already given.
  if (marked && ownSourceLive) return Verdict::kIgnore;
  return Verdict::kChange;
}

bool SelectionTracker::Settled(WriteId id) {
  const auto it = std::find(outstanding_.begin(), outstanding_.end(), id);
  if (it == outstanding_.end()) return false;
  outstanding_.erase(outstanding_.begin(), it + 1);
  return outstanding_.empty();
}

}  // namespace tavelin::wayland
