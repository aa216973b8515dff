#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelin::win32 {

class MenuItem;

// A context menu whose items run their handlers when chosen.
class PopupMenu {
 public:
  PopupMenu();
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  // Opens the menu at the mouse position, owned by `owner`, and runs the chosen item's handler.
  void Popup(HWND owner);

 private:
  friend class MenuItem;
  HMENU menu_;
  std::vector<MenuItem*> items_;
  UINT nextId_ = 1;
};

class MenuItem {
 public:
  // Appends the item to `menu`; it leaves the menu again when destroyed. `caption` is UTF-8.
  MenuItem(PopupMenu& menu, std::string_view caption, std::function<void()> onClick);
  ~MenuItem();
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

 private:
  friend class PopupMenu;
  PopupMenu& menu_;
  UINT id_;
  std::wstring caption_;
  std::function<void()> onClick_;
};

}  // namespace tavelin::win32
