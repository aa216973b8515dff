#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace tavelin::qt {

// Tells whether the user sits in front of this session: logind's Active property of this
// session (org.freedesktop.login1.Session, on the system bus), and its changes. Where there is
// no logind, or it knows no session of this process, the session counts as in front for good.
class FrontSessionWatch final : public QObject {
  Q_OBJECT

 public:
  // `onChange` runs from the event loop when Active changes.
  explicit FrontSessionWatch(std::function<void(bool inFront)> onChange);
  FrontSessionWatch(const FrontSessionWatch&) = delete;
  FrontSessionWatch& operator=(const FrontSessionWatch&) = delete;

  bool InFront() const { return inFront_; }

 private slots:
  void PropertiesChanged(const QString& interface, const QVariantMap& changed,
                         const QStringList& invalidated);

 private:
  bool ReadActive(bool& active);
  void Report(bool active);

  std::function<void(bool)> onChange_;
  QDBusConnection bus_;
  QString session_;  // its object path; empty without logind
  bool inFront_ = true;
};

}  // namespace tavelin::qt
