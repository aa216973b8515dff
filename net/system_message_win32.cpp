/*
 * Fetches Windows error texts as UTF-16, strips their ending and converts them to UTF-8 for error
 * messages.
 */
#include "net/system_message.hpp"

#include "sync/utf.hpp"

namespace tavelin::win32 {

std::wstring SystemMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own allocation in `buffer`, hence the
  // cast and the LocalFree.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return L"Fehler " + std::to_wstring(error);
  std::wstring message(buffer, length);
  LocalFree(buffer);
  return message;
}

std::wstring TrimSystemMessage(std::wstring_view message) {
  // "Denied.\r\n" loses \n, \r and the period in turn; periods inside the text stay.
  while (!message.empty() && (message.back() <= L' ' || message.back() == L'.')) {
    message.remove_suffix(1);
  }
  return std::wstring(message);
}

// On Windows wchar_t is a UTF-16 code unit.
std::string SystemErrorText(DWORD error) {
  const std::wstring text = TrimSystemMessage(SystemMessage(error));
  return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

}  // namespace tavelin::win32
