#include "platform/win32/popup_menu.hpp"

#include <algorithm>

#include "platform/win32/system_error.hpp"
#include "platform/win32/wide.hpp"

namespace tavelin::win32 {

PopupMenu::PopupMenu() : menu_(CreatePopupMenu()) {
  if (menu_ == nullptr) ThrowLastError();
}

PopupMenu::~PopupMenu() {
  DestroyMenu(menu_);
}

void PopupMenu::Popup(HWND owner) {
  POINT cursor{};
  GetCursorPos(&cursor);
  // The owner must be the foreground window, or the menu stays open when the user clicks
  // elsewhere.
  SetForegroundWindow(owner);
  const UINT chosen =
      static_cast<UINT>(TrackPopupMenu(menu_, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                                       cursor.x, cursor.y, 0, owner, nullptr));
  // Lets the menu close properly when it is opened again right away.
  PostMessageW(owner, WM_NULL, 0, 0);
  const auto item =
      std::find_if(items_.begin(), items_.end(), [&](MenuItem* i) { return i->id_ == chosen; });
  if (chosen != 0 && item != items_.end()) (*item)->onClick_();
}

MenuItem::MenuItem(PopupMenu& menu, std::string_view caption, std::function<void()> onClick)
    : menu_(menu),
      id_(menu.nextId_++),
      caption_(Utf8ToWide(caption)),
      onClick_(std::move(onClick)) {
  if (!AppendMenuW(menu_.menu_, MF_STRING, id_, caption_.c_str())) ThrowLastError();
  menu_.items_.push_back(this);
}

MenuItem::~MenuItem() {
  RemoveMenu(menu_.menu_, id_, MF_BYCOMMAND);
  std::erase(menu_.items_, this);
}

}  // namespace tavelin::win32
