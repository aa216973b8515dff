// Tavelin: keeps the clipboard text of the desktops on one LAN in step, one UDP broadcast per
// copied text. No window, only an icon in the tray.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/MainWnd.hpp"

namespace tavelin {

std::unique_ptr<TDlgMain> DlgMain;

void Halt(int exitCode) {
  DlgMain.reset();
  std::_Exit(exitCode);
}

namespace {

// The window's creation, where the start-up can fail. The fatal-error box names this
// function's address relative to the module: the same in every run and every copy of the same
// build, and it says that the start-up, not some later handler, failed.
[[gnu::noinline]] void CreateDlgMain() {
  DlgMain = std::make_unique<TDlgMain>();
}

}  // namespace
}  // namespace tavelin

// No command line, no settings: everything is built in.
int main(int, char** argv) {
  using namespace tavelin;
  desktop::Application application(argv[0]);
  desktop::SetApplicationTitle("Tavelin");
  try {
    CreateDlgMain();
  } catch (const std::exception& error) {
    desktop::ShowFatalStartupError(error, reinterpret_cast<std::uintptr_t>(&CreateDlgMain));
    return 1;
  }
  const int exitCode = desktop::RunMessageLoop();
  DlgMain.reset();
  return exitCode;
}
