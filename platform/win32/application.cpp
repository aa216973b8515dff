#include "platform/win32/application.hpp"

#include <string_view>

#include "platform/win32/error_text.hpp"
#include "platform/win32/wide.hpp"
#include "sync/error.hpp"

namespace tavelin::win32 {
namespace {

std::wstring& Title() {
  static std::wstring title;
  return title;
}

std::wstring ModuleFileName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

void SetApplicationTitle(std::wstring title) {
  Title() = std::move(title);
}

const std::wstring& ApplicationTitle() {
  return Title();
}

const char* ErrorClassName(const std::exception& error) noexcept {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->ClassName();
  return "Exception";
}

void ShowHandlerError(const std::exception& error) noexcept {
  try {
    const std::wstring text = WithPeriod(Utf8ToWide(error.what()));
    MessageBoxW(nullptr, text.c_str(), ApplicationTitle().c_str(), MB_OK | MB_ICONERROR);
  } catch (...) {
    // Out of memory while building the text: nothing sensible is left to show.
  }
}

void ShowFatalStartupError(const std::exception& error, std::uintptr_t relativeAddress) noexcept {
  try {
    const std::wstring text = FatalErrorText(ErrorClassName(error), ModuleFileName(),
                                             relativeAddress, Utf8ToWide(error.what()));
    MessageBoxW(nullptr, text.c_str(), L"Anwendungsfehler", MB_OK | MB_TASKMODAL | MB_ICONERROR);
  } catch (...) {
    // As above; the exit code still tells that the start failed.
  }
}

int RunMessageLoop() {
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace tavelin::win32
