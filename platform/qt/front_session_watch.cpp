#include "platform/qt/front_session_watch.hpp"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <unistd.h>

#include <cstdlib>

#include "platform/qt/application.hpp"

namespace tavelin::qt {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kActive = QStringLiteral("Active");

// logind answers at once; a system bus that does not must not hold up the start for long.
constexpr int kCallTimeoutMs = 2000;

}  // namespace

// The session by the id pam_systemd gives its processes, or else by this process, which logind
// finds in its session's cgroup.
FrontSessionWatch::FrontSessionWatch(std::function<void(bool inFront)> onChange)
    : onChange_(std::move(onChange)), bus_(QDBusConnection::systemBus()) {
  if (!bus_.isConnected()) return;
  const QString id = QString::fromLocal8Bit(std::getenv("XDG_SESSION_ID"));
  QDBusMessage call = QDBusMessage::createMethodCall(
      kService, kManagerPath, kManager,
      id.isEmpty() ? QStringLiteral("GetSessionByPID") : QStringLiteral("GetSession"));
  if (id.isEmpty()) {
    call << static_cast<quint32>(getpid());
  } else {
    call << id;
  }
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
  const QString path = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
  if (path.isEmpty()) return;
  // Listening first, so that no change between the two goes unheard.
  if (!bus_.connect(kService, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                    SLOT(PropertiesChanged(QString, QVariantMap, QStringList)))) {
    return;
  }
  session_ = path;
  bool active = true;
  if (ReadActive(active)) inFront_ = active;
}

bool FrontSessionWatch::ReadActive(bool& active) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, session_, kProperties, QStringLiteral("Get"));
  call << kSession << kActive;
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
  if (value.typeId() != QMetaType::Bool) return false;
  active = value.toBool();
  return true;
}

// The new value comes with the signal, or only its name, to be read anew.
void FrontSessionWatch::PropertiesChanged(const QString& interface, const QVariantMap& changed,
                                          const QStringList& invalidated) {
  if (interface != kSession) return;
  bool active = inFront_;
  if (const auto value = changed.find(kActive); value != changed.end()) {
    if (value->typeId() != QMetaType::Bool) return;
    active = value->toBool();
  } else if (!invalidated.contains(kActive) || !ReadActive(active)) {
    return;
  }
  Report(active);
}

void FrontSessionWatch::Report(bool active) {
  if (active == inFront_) return;
  inFront_ = active;
  RunHandler([this] { onChange_(inFront_); });
}

}  // namespace tavelin::qt
