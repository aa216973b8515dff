#pragma once

#include <QSocketNotifier>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_clipboard.hpp"
#include "platform/wayland/clipboard.hpp"

namespace tavelin::qt {

// The Wayland clipboard (data-control) driven by Qt's event loop: the compositor's messages are
// handled whenever its connection is readable. When the compositor goes away, so has the
// desktop session: the program ends as it does on SIGTERM.
class DataControlClipboard final : public DesktopClipboard {
 public:
  // nullptr when the session is not Wayland or its compositor offers no data-control.
  static std::unique_ptr<DesktopClipboard> Connect();

  bool TextAvailable() override { return clipboard_->TextAvailable(); }
  std::optional<ClipboardText> ReadText() override { return clipboard_->ReadText(); }
  std::optional<SecretMark> SecretText() override { return clipboard_->SecretText(); }
  void WriteText(std::u16string_view text) override { clipboard_->WriteText(text); }
  void Watch(ChangeHandler onChange) override { clipboard_->Watch(std::move(onChange)); }
  void Unwatch() override { clipboard_->Unwatch(); }

 private:
  DataControlClipboard();
  void CompositorGone();

  std::unique_ptr<wayland::Clipboard> clipboard_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tavelin::qt
