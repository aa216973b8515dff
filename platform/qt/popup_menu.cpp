/*
 * Ties a menu entry to an object's lifetime: construction appends it, destruction removes it.
 */
#include "platform/qt/popup_menu.hpp"

#include <QString>

#include "platform/qt/application.hpp"

namespace tavelin::qt {

MenuItem::MenuItem(PopupMenu& menu, std::string_view caption, std::function<void()> onClick)
    : menu_(menu), onClick_(std::move(onClick)) {
  action_ = menu_.menu().addAction(
      QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
  // The lambda captures this, so the action must not outlive the item.
  QObject::connect(action_, &QAction::triggered, [this] { RunHandler(onClick_); });
}

MenuItem::~MenuItem() {
  menu_.menu().removeAction(action_);
  delete action_;
}

}  // namespace tavelin::qt
