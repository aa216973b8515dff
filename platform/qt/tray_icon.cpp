#include "platform/qt/tray_icon.hpp"

#include <QGuiApplication>

#include <cstdio>

#include "platform/qt/application.hpp"

namespace tavelin::qt {

// The shell cuts tooltips at 127 characters; keep the same limit everywhere.
TrayIcon::TrayIcon(std::string_view tip)
    : title_(QString::fromUtf8(tip.data(), static_cast<qsizetype>(tip.size())).left(127)),
      tip_(title_),
      watch_([this] { ShowWhenTrayPresent(); }) {
  ShowWhenTrayPresent();
  if (icon_ == nullptr) {
    std::fputs(
        "Tavelin: Kein Infobereich (System Tray) verfügbar; Tavelin läuft ohne Symbol und zeigt "
        "es, sobald einer erscheint.\n",
        stderr);
  }
}

// When the X server is gone, the program ends from inside Qt's exit, where taking down a docked
// icon's window touches what Qt has already torn down; the icon has gone with the display.
TrayIcon::~TrayIcon() {
  if (DisplayLost()) static_cast<void>(icon_.release());
}

void TrayIcon::SetPopupMenu(PopupMenu& menu) {
  menu_ = &menu;
  if (icon_ != nullptr) icon_->setContextMenu(&menu.menu());
}

void TrayIcon::SetTip(std::string_view text) {
  ShowTip(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).left(127));
}

void TrayIcon::ResetTip() {
  ShowTip(title_);
}

// Kept for an icon that is made later, when a tray appears.
void TrayIcon::ShowTip(const QString& tip) {
  tip_ = tip;
  if (icon_ != nullptr) icon_->setToolTip(tip_);
}

void TrayIcon::ShowWhenTrayPresent() {
  if (icon_ != nullptr || !watch_.Present()) return;
  icon_ = std::make_unique<QSystemTrayIcon>(QGuiApplication::windowIcon());
  icon_->setToolTip(tip_);
  if (menu_ != nullptr) icon_->setContextMenu(&menu_->menu());
  icon_->show();
  watch_.Stop();
}

}  // namespace tavelin::qt
