#include "platform/error_text.hpp"

namespace tavelin {

// In UTF-8 every byte of a character beyond ASCII sorts above '.', so the last byte decides.
std::string WithPeriod(std::string text) {
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text.push_back('.');
  return text;
}

std::string FatalErrorText(std::string_view className, std::string_view moduleName,
                           std::uintptr_t relativeAddress, std::string_view message,
                           std::string_view lineBreak) {
  // Formatted like a pointer: upper-case hex, as many digits as a pointer has.
  std::string address(2 * sizeof(void*), '0');
  for (auto digit = address.rbegin(); digit != address.rend(); ++digit) {
    *digit = "0123456789ABCDEF"[relativeAddress & 0xF];
    relativeAddress >>= 4;
  }
  std::string text = "Exception ";
  text += className;
  text += " in Modul ";
  text += moduleName;
  text += " bei ";
  text += address;
  text += ".";
  text += lineBreak;
  text += WithPeriod(std::string(message));
  return text;
}

}  // namespace tavelin
