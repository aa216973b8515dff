#include "platform/win32/error_text.hpp"

namespace tavelin::win32 {

std::wstring WithPeriod(std::wstring text) {
  if (!text.empty() && text.back() > L'.') text.push_back(L'.');
  return text;
}

std::wstring FatalErrorText(std::string_view className, std::wstring_view moduleName,
                            std::uintptr_t relativeAddress, std::wstring_view message) {
  // Formatted like a pointer: upper-case hex, as many digits as a pointer has.
  std::wstring address(2 * sizeof(void*), L'0');
  for (auto digit = address.rbegin(); digit != address.rend(); ++digit) {
    *digit = L"0123456789ABCDEF"[relativeAddress & 0xF];
    relativeAddress >>= 4;
  }
  std::wstring text = L"Exception ";
  text.append(className.begin(), className.end());  // class names are ASCII
  text += L" in Modul ";
  text += moduleName;
  text += L" bei ";
  text += address;
  text += L".\r\n";
  text += WithPeriod(std::wstring(message));
  return text;
}

std::wstring TrimSystemMessage(std::wstring_view message) {
  while (!message.empty() && (message.back() <= L' ' || message.back() == L'.')) {
    message.remove_suffix(1);
  }
  return std::wstring(message);
}

}  // namespace tavelin::win32
