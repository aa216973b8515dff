#pragma once

#include <QMetaObject>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_clipboard.hpp"

class QMimeData;

namespace tavelin::qt {

// Password managers (KeePassXC, KDE's tools and others) offer this format with the value
// "secret" beside a password they copy, so that clipboard managers and sync tools leave it
// alone. Broadcasting it in the clear to the whole network is what its source asked us not to do.
inline constexpr const char* kPasswordManagerHintFormat = "x-kde-passwordManagerHint";
bool MarkedSecret(const QMimeData& data);

// The CLIPBOARD selection through QClipboard. On X11 Qt does the selection protocol (TARGETS,
// INCR transfers of large texts); reading waits on the main thread while the owner answers.
class Clipboard final : public DesktopClipboard {
 public:
  Clipboard() = default;
  ~Clipboard() override;
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  bool TextAvailable() override;
  std::optional<std::u16string> ReadText() override;
  void WriteText(std::u16string_view text) override;
  bool HoldsOwnWrite() override;
  void Watch(ChangeHandler onChange) override;
  void Unwatch() override;

 private:
  ChangeHandler onChange_;
  QMetaObject::Connection connection_;
};

// The clipboard of this desktop session.
std::unique_ptr<DesktopClipboard> MakeDesktopClipboard();

}  // namespace tavelin::qt
