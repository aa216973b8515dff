/*
 * Holds the application title, shows errors in message boxes and runs the message loop. The title
 * is one shared string, empty until SetApplicationTitle, which ShowHandlerError reads at each
 * call. Terminate posts the quit message to the calling thread's queue, so it must run on the
 * thread that is in RunMessageLoop.
 */
#include "platform/win32/application.hpp"

#include <string_view>

#include "platform/error_text.hpp"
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
    // A result equal to the buffer size means a truncated path: with 260 units, 259 characters fit
    // beside the NUL, while 260 makes the buffer 520 and asks again.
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

void SetApplicationTitle(std::string_view title) {
  Title() = Utf8ToWide(title);
}

const std::wstring& ApplicationTitle() {
  return Title();
}

const char* ErrorClassName(const std::exception& error) noexcept {
  // Errors from outside our own hierarchy, such as std::bad_alloc, show the general name.
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->ClassName();
  return "Exception";
}

void ShowHandlerError(const std::exception& error) noexcept {
  try {
    const std::wstring text = Utf8ToWide(WithPeriod(error.what()));
    MessageBoxW(nullptr, text.c_str(), ApplicationTitle().c_str(), MB_OK | MB_ICONERROR);
  } catch (...) {
    // Out of memory while building the text: nothing sensible is left to show.
  }
}

void ShowFatalStartupError(const std::exception& error, std::uintptr_t codeAddress) noexcept {
  try {
    // The load address can differ between runs; the offset does not: code at 0x401500 in a module
    // at 0x400000 gives 0x1500.
    const std::uintptr_t relativeAddress =
        codeAddress - reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
    const std::wstring text =
        Utf8ToWide(FatalErrorText(ErrorClassName(error), WideToUtf8(ModuleFileName()),
                                  relativeAddress, error.what(), "\r\n"));
    MessageBoxW(nullptr, text.c_str(), L"Anwendungsfehler", MB_OK | MB_TASKMODAL | MB_ICONERROR);
  } catch (...) {
    // As above; the exit code still tells that the start failed.
  }
}

int RunMessageLoop() {
  MSG message{};
  // GetMessageW returns 0 for the quit message and -1 on failure; `> 0` ends the loop on both.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

void Terminate() {
  PostQuitMessage(0);
}

std::uint32_t TickCount() {
  return GetTickCount();
}

}  // namespace tavelin::win32
