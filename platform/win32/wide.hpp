#pragma once

#include <string>
#include <string_view>

#include "sync/utf.hpp"

namespace tavelin::win32 {

// On Windows wchar_t is a UTF-16 code unit, so these are plain copies around the converters.
inline std::wstring ToWide(std::u16string_view text) {
  return {text.begin(), text.end()};
}
inline std::u16string ToUtf16(std::wstring_view text) {
  return {text.begin(), text.end()};
}
inline std::wstring Utf8ToWide(std::string_view utf8) {
  return ToWide(Utf8ToUtf16(utf8));
}
inline std::string WideToUtf8(std::wstring_view text) {
  return Utf16ToUtf8(ToUtf16(text));
}

}  // namespace tavelin::win32
