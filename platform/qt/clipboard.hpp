#pragma once

#include <QMetaObject>

#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop_clipboard.hpp"
#include "platform/password_hint.hpp"

class QMimeData;

namespace tavelin::qt {

// The password managers' hint is offered with the value "secret" (see password_hint.hpp), or
// listed and not delivered.
bool MarkedSecret(const QMimeData& data);

// The clipboard through QClipboard alone, where neither X11 (X11Clipboard) nor data-control is
// there: reading waits on the main thread while the owner answers, and Qt tells nothing of when
// a change happened or whose copy it was. Each change is read as Qt reports it.
class Clipboard final : public DesktopClipboard {
 public:
  Clipboard() = default;
  ~Clipboard() override;
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  void WriteText(std::u16string_view text) override;
  void Watch(ChangeHandler onChange) override;
  void Unwatch() override;

 private:
  void Changed(ClipboardChange::Kind kind);

  ChangeHandler onChange_;
  QMetaObject::Connection connection_;
  // Our write is under way: Qt reports its change inside setText.
  bool writing_ = false;
  bool writeReported_ = false;
  std::u16string written_;
};

// The clipboard of this desktop session.
std::unique_ptr<DesktopClipboard> MakeDesktopClipboard();

// The Wayland session's clipboard through data-control, watched in Qt's event loop; nullptr when
// the session is not Wayland or its compositor offers no data-control.
std::unique_ptr<DesktopClipboard> ConnectDataControlClipboard();

}  // namespace tavelin::qt
