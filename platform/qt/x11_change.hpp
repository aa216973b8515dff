#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

#include "platform/qt/clipboard_asker.hpp"
#include "platform/qt/server_clock.hpp"
#include "sync/clipboard_change.hpp"

namespace tavelin::qt {

// What the asking thread had of one change of someone else's, as it happened.
struct CapturedChange {
  OwnerChange change;  // what XFixes announced
  CopyContent content;
  // When the clipboard lost its owner right before this change, with no copy in between.
  std::optional<xcb_timestamp_t> emptiedAt;
};

// What such a change is for the rules, its times on the tick count's clock. The one place where
// the X11 facts become a ClipboardChange.
ClipboardChange ChangeOf(const CapturedChange& captured, const ServerClock& clock);

// The clipboard as it stood when watching began, asked at `tick`.
ClipboardChange StandingChange(const CopyContent& content, std::uint32_t tick);

}  // namespace tavelin::qt
