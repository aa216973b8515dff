#pragma once

#include <QSystemTrayIcon>

#include <string_view>

#include "platform/qt/popup_menu.hpp"

namespace tavelin::qt {

// The application icon in the desktop's tray (StatusNotifierItem or the XEmbed tray), present
// from construction to destruction. Qt docks it again when the tray restarts. Without any tray
// the program goes on without it and says so once on stderr.
class TrayIcon {
 public:
  explicit TrayIcon(std::string_view tip);
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Opens on a right click; left clicks and double clicks do nothing.
  void SetPopupMenu(PopupMenu& menu);

 private:
  QSystemTrayIcon icon_;
};

}  // namespace tavelin::qt
