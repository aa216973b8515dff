#pragma once

#include <QMenu>

#include <functional>
#include <string_view>

namespace tavelin::qt {

// A context menu whose items run their handlers when chosen.
class PopupMenu {
 public:
  PopupMenu() = default;
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  QMenu& menu() { return menu_; }

 private:
  QMenu menu_;
};

class MenuItem {
 public:
  // Appends the item to `menu`; it leaves the menu again when destroyed.
  MenuItem(PopupMenu& menu, std::string_view caption, std::function<void()> onClick);
  ~MenuItem();
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

 private:
  PopupMenu& menu_;
  std::function<void()> onClick_;
  QAction* action_;
};

}  // namespace tavelin::qt
