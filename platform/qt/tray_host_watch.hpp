#pragma once

#include <QDBusServiceWatcher>
#include <QObject>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <functional>

namespace tavelin::qt {

// Tells when the desktop has a tray: a StatusNotifierWatcher with a host on the session bus
// (Plasma, GNOME Shell's AppIndicator extension, waybar), or, with Qt on X11, an XEmbed tray
// manager (the owner of the selection _NET_SYSTEM_TRAY_S<screen>). Qt looks for a tray once,
// when the first tray icon is made, and never again; a panel that starts after the program
// (autostart) must therefore be waited for before the icon is made.
class TrayHostWatch final : public QObject {
  Q_OBJECT

 public:
  // `onPresent` runs from the event loop whenever a tray may have appeared; Present() tells.
  explicit TrayHostWatch(std::function<void()> onPresent);
  ~TrayHostWatch() override;
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  bool Present();
  // No more watching: once the icon is there, Qt itself shows it again when the tray restarts.
  void Stop();

 private slots:
  void StatusNotifierHostRegistered();

 private:
  bool StatusNotifierHostPresent();
  bool XEmbedTrayPresent();
  void WatchX11();
  void ReadX11Events();

  std::function<void()> onPresent_;
  QDBusServiceWatcher busWatcher_;
  xcb_connection_t* x11_ = nullptr;
  xcb_atom_t traySelection_ = XCB_ATOM_NONE;
  xcb_atom_t manager_ = XCB_ATOM_NONE;
  // A child: Stop() may run from its own signal and deletes it later.
  QSocketNotifier* x11Notifier_ = nullptr;
};

}  // namespace tavelin::qt
