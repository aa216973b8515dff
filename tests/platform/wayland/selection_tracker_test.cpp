#include "platform/wayland/selection_tracker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelin::wayland {
namespace {

// A script of what reaches the clipboard, one letter an event:
//   W  we write (set our source as the selection)
//   F  the compositor announces someone else's selection
//   M  the compositor announces a selection that carries our mark
//   X  our newest source is cancelled (someone else took the selection)
//   1, 2, ...  the compositor has handled our write number n (its sync callback)
// The result has one letter per event: '-' nothing for the rules, 'w' our write's one change
// notification, 'c' a change notification for someone else's selection.
std::string Replay(const std::string& script) {
  SelectionTracker tracker;
  std::vector<SelectionTracker::WriteId> writes;
  bool live = false;
  std::string result;
  const auto verdict = [](SelectionTracker::Verdict v) {
    switch (v) {
      case SelectionTracker::Verdict::kIgnore:
        return '-';
      case SelectionTracker::Verdict::kWriteSettled:
        return 'w';
      case SelectionTracker::Verdict::kChange:
        return 'c';
    }
    return '?';
  };
  for (const char event : script) {
    switch (event) {
      case 'W':
        writes.push_back(tracker.Wrote());
        live = true;
        result += '-';
        break;
      case 'F':
        result += verdict(tracker.Selection(false, live));
        break;
      case 'M':
        result += verdict(tracker.Selection(true, live));
        break;
      case 'X':
        live = false;
        result += '-';
        break;
      default:
        result += tracker.Settled(writes.at(static_cast<std::size_t>(event - '1'))) ? 'w' : '-';
        break;
    }
  }
  return result;
}

struct Case {
  const char* what;
  const char* script;
  const char* expected;
};

class SelectionTrackerTest : public testing::TestWithParam<Case> {};

TEST_P(SelectionTrackerTest, GivesEachWriteOneNotificationAndEveryOtherChangeOne) {
  EXPECT_EQ(Replay(GetParam().script), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, SelectionTrackerTest,
    testing::Values(
        Case{"someone copies", "FF", "cc"},
        Case{"our write comes back, then the compositor confirms it", "WM1", "-w-"},
        Case{"a copy right after our write is a change", "WM1F", "-w-c"},
        Case{"a copy announced before our write came back was replaced by it", "WFM1", "--w-"},
        Case{"two writes in a row: one notification for both", "WWMM12", "---w--"},
        Case{"two writes, a replaced copy between, then a real copy", "WWFMM12XF", "----w---c"},
        Case{"the compositor never echoes our write: the sync callback settles it", "W1F", "-wc"},
        Case{"a later write settling settles the earlier ones", "WW2MM", "--w--"},
        Case{"our write echoed late, our source still the selection: no change", "W1M", "-w-"},
        Case{"our text offered again by someone else after our source went", "WM1XM", "-w--c"},
        Case{"a write the compositor dropped (cancelled, never announced)", "WX1F", "--wc"}));

}  // namespace
}  // namespace tavelin::wayland
