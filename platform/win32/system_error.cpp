#include "platform/win32/system_error.hpp"

#include "platform/win32/error_text.hpp"
#include "platform/win32/wide.hpp"
#include "sync/error.hpp"

namespace tavelin::win32 {

std::wstring SystemMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return L"Fehler " + std::to_wstring(error);
  std::wstring message(buffer, length);
  LocalFree(buffer);
  return message;
}

std::string SystemErrorText(DWORD error) {
  return WideToUtf8(TrimSystemMessage(SystemMessage(error)));
}

void ThrowLastError() {
  throw Error(SystemErrorText(GetLastError()));
}

}  // namespace tavelin::win32
