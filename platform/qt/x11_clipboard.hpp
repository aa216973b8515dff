#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/desktop_clipboard.hpp"
#include "platform/qt/clipboard_owner_watch.hpp"

namespace tavelin::qt {

// The CLIPBOARD selection on X11. Every copy is read off the main thread when it appears
// (ClipboardOwnerWatch) and reported as it was read: the main thread never waits for another
// program. Written through QClipboard, which answers the other programs for us.
class X11Clipboard final : public DesktopClipboard {
 public:
  // nullptr unless Qt runs on X11 with XFixes.
  static std::unique_ptr<X11Clipboard> Start();

  void WriteText(std::u16string_view text) override;
  void HearChanges(HeardHandler onHeard) override { onHeard_ = std::move(onHeard); }
  void Watch(ChangeHandler onChange) override;
  void Unwatch() override;

 private:
  X11Clipboard() = default;
  void Arrived(const ClipboardChange& change);
  void Report(const ClipboardChange& change);

  ChangeHandler onChange_;
  HeardHandler onHeard_;
  // The change captured or made last: the clipboard as it stands for a Watch that begins.
  std::optional<ClipboardChange> latest_;
  std::unique_ptr<ClipboardOwnerWatch> watch_;
};

}  // namespace tavelin::qt
