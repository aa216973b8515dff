// Tavelin: keeps the clipboard text of the desktops on one LAN in step, one UDP broadcast per
// copied text. No window, only an icon in the notification area.

#include <windows.h>

#include <cstdint>
#include <exception>
#include <memory>

#include "app/MainWnd.hpp"
#include "platform/win32/application.hpp"

namespace tavelin {

std::unique_ptr<TDlgMain> DlgMain;

void Halt(UINT exitCode) {
  DlgMain.reset();
  ExitProcess(exitCode);
}

namespace {

// The window's creation, where the start-up can fail. The fatal-error box names this
// function's address relative to the module's base: the same in every run and every copy of
// the same build, and it says that the start-up, not some later handler, failed.
[[gnu::noinline]] void CreateDlgMain(HINSTANCE instance) {
  DlgMain = std::make_unique<TDlgMain>(instance);
}

std::uintptr_t RelativeAddress(void (*code)(HINSTANCE)) {
  return reinterpret_cast<std::uintptr_t>(code) -
         reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
}

}  // namespace
}  // namespace tavelin

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace tavelin;
  // No command line, no settings: everything is built in. The window is never shown and, as a
  // tool window, has no taskbar button.
  win32::SetApplicationTitle(L"Tavelin");
  try {
    CreateDlgMain(instance);
  } catch (const std::exception& error) {
    win32::ShowFatalStartupError(error, RelativeAddress(&CreateDlgMain));
    return 1;
  }
  const int exitCode = win32::RunMessageLoop();
  DlgMain.reset();
  return exitCode;
}
