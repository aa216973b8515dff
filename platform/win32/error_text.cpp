/*
 * Cuts trailing periods, blanks and control characters in any mix, so "Access is denied.\r\n"
 * becomes "Access is denied"; a message of nothing else becomes empty.
 */
#include "platform/win32/error_text.hpp"

namespace tavelin::win32 {

std::wstring TrimSystemMessage(std::wstring_view message) {
  while (!message.empty() && (message.back() <= L' ' || message.back() == L'.')) {
    message.remove_suffix(1);
  }
  return std::wstring(message);
}

}  // namespace tavelin::win32
