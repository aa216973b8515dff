#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_clipboard.hpp"
#include "platform/qt/clipboard_owner_watch.hpp"

namespace tavelin::qt {

// The CLIPBOARD selection on X11. Every copy is read off the main thread when it appears
// (ClipboardOwnerWatch), and the main thread answers from what was read: it never waits for
// another program. Written through QClipboard, which answers the other programs for us.
class X11Clipboard final : public DesktopClipboard {
 public:
  // nullptr unless Qt runs on X11 with XFixes.
  static std::unique_ptr<X11Clipboard> Start();

  bool TextAvailable() override;
  std::optional<ClipboardText> ReadText() override;
  std::optional<SecretMark> SecretText() override;
  std::optional<std::u16string> ChangedText() override;
  ChangeTimes ChangedAt() override;
  void WriteText(std::u16string_view text) override;
  void Watch(ChangeHandler onChange) override;
  void Unwatch() override;

 private:
  X11Clipboard() = default;
  void Changed(const ClipboardOwnerWatch::Change* change);
  // The copy the change being handled is about, else what the clipboard holds now; nullptr
  // while that is still being read.
  const CopyContent* Content();

  ChangeHandler onChange_;
  const ClipboardOwnerWatch::Change* about_ = nullptr;  // the change being handled
  bool inChange_ = false;                               // our own write's included
  CopyContent written_;                                 // what our own write's change holds
  std::unique_ptr<ClipboardOwnerWatch> watch_;
};

}  // namespace tavelin::qt
