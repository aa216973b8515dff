/*
 * Listens for a tray in two ways and brings both to one callback. D-Bus signals about the watcher
 * or its host lead to onPresent_ directly; on X11 a separate server connection, read through a
 * socket notifier, supplies the tray manager's announcement. The callback carries no state:
 * Present() queries the bus and the X server afresh on each call, so a tray that was there before
 * is found by asking, not by waiting. Stop() ends both ways of listening, and the destructor calls
 * it too.
 */
#include "platform/qt/tray_host_watch.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QString>

#include <cstdlib>
#include <string>

#include "platform/qt/xcb_reply.hpp"

namespace tavelin::qt {
namespace {

// Serves as bus name and interface name alike.
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

}  // namespace

TrayHostWatch::TrayHostWatch(std::function<void()> onPresent)
    : onPresent_(std::move(onPresent)),
      busWatcher_(kWatcherService, QDBusConnection::sessionBus(),
                  QDBusServiceWatcher::WatchForRegistration) {
  // A watcher that comes (again) may already have its host, or get one soon after.
  connect(&busWatcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { onPresent_(); });
  // This connect takes its slot by name, hence a declared slot that forwards instead of a lambda.
  QDBusConnection::sessionBus().connect(kWatcherService, kWatcherPath, kWatcherService,
                                        QStringLiteral("StatusNotifierHostRegistered"), this,
                                        SLOT(StatusNotifierHostRegistered()));
  // Qt docks in an XEmbed tray only on X11.
  if (QGuiApplication::platformName() == QStringLiteral("xcb")) WatchX11();
}

TrayHostWatch::~TrayHostWatch() {
  Stop();
}

// May run twice, by a caller and then by the destructor, so the X11 members are nulled. Afterwards
// Present() can still find a StatusNotifier host, but no XEmbed tray.
void TrayHostWatch::Stop() {
  busWatcher_.setWatchedServices({});
  QDBusConnection::sessionBus().disconnect(kWatcherService, kWatcherPath, kWatcherService,
                                           QStringLiteral("StatusNotifierHostRegistered"), this,
                                           SLOT(StatusNotifierHostRegistered()));
  // The notifier is silenced before xcb_disconnect closes the descriptor it watches.
  if (x11Notifier_ != nullptr) {
    x11Notifier_->setEnabled(false);
    x11Notifier_->deleteLater();
    x11Notifier_ = nullptr;
  }
  if (x11_ != nullptr) xcb_disconnect(x11_);
  x11_ = nullptr;
}

bool TrayHostWatch::Present() {
  return StatusNotifierHostPresent() || XEmbedTrayPresent();
}

void TrayHostWatch::StatusNotifierHostRegistered() {
  onPresent_();
}

// Qt itself asks the same property when it makes the icon.
bool TrayHostWatch::StatusNotifierHostPresent() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  // Blocks for 2000 ms at most; a timeout or an error reply counts as no host.
  const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool TrayHostWatch::XEmbedTrayPresent() {
  if (x11_ == nullptr) return false;
  const ReplyPtr<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(x11_, xcb_get_selection_owner(x11_, traySelection_), nullptr));
  return reply != nullptr && reply->owner != XCB_WINDOW_NONE;
}

// A connection of our own that hears the tray manager's MANAGER announcement, sent to the root
// window for everyone who listens to its structure events.
void TrayHostWatch::WatchX11() {
  int screenNumber = 0;
  x11_ = xcb_connect(nullptr, &screenNumber);
  // xcb_connect gives a connection object even on failure, and that has to be released too.
  if (xcb_connection_has_error(x11_) != 0) {
    xcb_disconnect(x11_);
    x11_ = nullptr;
    return;
  }
  xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(x11_));
  // With display :0.1 screenNumber is 1: one step reaches that screen, and the selection is
  // _NET_SYSTEM_TRAY_S1.
  for (int i = 0; i < screenNumber && screen.rem > 0; ++i) xcb_screen_next(&screen);
  traySelection_ = Atom(x11_, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
  manager_ = Atom(x11_, "MANAGER");
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(x11_, screen.data->root, XCB_CW_EVENT_MASK, &mask);
  // No reply is awaited here, so the buffered request must be pushed out explicitly.
  xcb_flush(x11_);
  x11Notifier_ = new QSocketNotifier(xcb_get_file_descriptor(x11_), QSocketNotifier::Read, this);
  connect(x11Notifier_, &QSocketNotifier::activated, this, [this] { ReadX11Events(); });
}

void TrayHostWatch::ReadX11Events() {
  if (x11_ == nullptr) return;
  bool announced = false;
  // Drains the whole queue, so several announcements in one batch give a single callback.
  while (xcb_generic_event_t* event = xcb_poll_for_event(x11_)) {
    // The top bit marks events sent by another client, as this announcement is: 0xA1 becomes 0x21,
    // a client message.
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      // The second data word names the selection that was taken; managers of other selections are
      // ignored.
      announced |= message->type == manager_ && message->data.data32[1] == traySelection_;
    }
    std::free(event);
  }
  // A broken connection stays readable: stop listening to it.
  if (xcb_connection_has_error(x11_) != 0) x11Notifier_->setEnabled(false);
  // Last: the handler may stop the watch.
  if (announced) onPresent_();
}

}  // namespace tavelin::qt
