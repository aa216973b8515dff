#include "platform/qt/tray_icon.hpp"

#include <QGuiApplication>
#include <QString>

#include <cstdio>

namespace tavelin::qt {

TrayIcon::TrayIcon(std::string_view tip) : icon_(QGuiApplication::windowIcon()) {
  // The shell cuts tooltips at 127 characters; keep the same limit everywhere.
  icon_.setToolTip(QString::fromUtf8(tip.data(), static_cast<qsizetype>(tip.size())).left(127));
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    std::fputs("Tavelin: Kein Infobereich (System Tray) verfügbar; Tavelin läuft ohne Symbol.\n",
               stderr);
  }
  icon_.show();
}

void TrayIcon::SetPopupMenu(PopupMenu& menu) {
  icon_.setContextMenu(&menu.menu());
}

}  // namespace tavelin::qt
