#pragma once

#include <QMetaObject>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_clipboard.hpp"
#include "platform/password_hint.hpp"
#include "platform/qt/clipboard_owner_watch.hpp"

class QMimeData;

namespace tavelin::qt {

// The password managers' hint is offered with the value "secret" (see password_hint.hpp), or
// listed and not delivered.
bool MarkedSecret(const QMimeData& data);

// The CLIPBOARD selection through QClipboard. On X11 Qt does the selection protocol (TARGETS,
// INCR transfers of large texts); reading waits on the main thread while the owner answers.
class Clipboard final : public DesktopClipboard {
 public:
  Clipboard();
  ~Clipboard() override;
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  bool TextAvailable() override;
  std::optional<ClipboardText> ReadText() override;
  std::optional<SecretMark> SecretText() override;
  std::optional<std::u16string> ChangedText() override;
  ChangeTimes ChangedAt() override;
  void WriteText(std::u16string_view text) override;
  void Watch(ChangeHandler onChange) override;
  void Unwatch() override;

 private:
  // The change handler, told which copy the change is about where that can be known.
  void RunChangeHandler();
  // The copy the change being handled is about was replaced since (X11 only).
  bool ChangedCopyGone();

  ChangeHandler onChange_;
  QMetaObject::Connection connection_;
  std::unique_ptr<ClipboardOwnerWatch> owners_;  // on X11
};

// The clipboard of this desktop session.
std::unique_ptr<DesktopClipboard> MakeDesktopClipboard();

// The Wayland session's clipboard through data-control, watched in Qt's event loop; nullptr when
// the session is not Wayland or its compositor offers no data-control.
std::unique_ptr<DesktopClipboard> ConnectDataControlClipboard();

}  // namespace tavelin::qt
