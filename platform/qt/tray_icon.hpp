#pragma once

#include <QString>
#include <QSystemTrayIcon>

#include <memory>
#include <string_view>

#include "platform/qt/popup_menu.hpp"
#include "platform/qt/tray_host_watch.hpp"

namespace tavelin::qt {

// The application icon in the desktop's tray (StatusNotifierItem or the XEmbed tray), from
// construction to destruction. Without a tray the program goes on without it, says so once on
// stderr, and shows the icon as soon as a tray appears, however late. Once shown, Qt shows it
// again whenever the tray restarts.
class TrayIcon {
 public:
  explicit TrayIcon(std::string_view tip);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Opens on a right click; left clicks and double clicks do nothing.
  void SetPopupMenu(PopupMenu& menu);

  // Another tooltip, and back to the one it was made with.
  void SetTip(std::string_view text);
  void ResetTip();

 private:
  void ShowWhenTrayPresent();

  void ShowTip(const QString& tip);

  QString title_;
  QString tip_;
  PopupMenu* menu_ = nullptr;
  std::unique_ptr<QSystemTrayIcon> icon_;
  TrayHostWatch watch_;
};

}  // namespace tavelin::qt
