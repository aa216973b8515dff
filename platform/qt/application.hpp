#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QApplication;

namespace tavelin::qt {

// The application object: Qt's, with the main thread's event loop. It ends the loop on SIGTERM,
// SIGINT and SIGHUP and when the session manager ends the session, so that the usual shutdown
// runs and the exit code is 0.
class Application {
 public:
  // No command line is read: Qt sees the program's name and the platform chosen for this
  // session (platform_choice.hpp), which is said once on stderr.
  explicit Application(const char* programPath);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

 private:
  std::string programPath_;
  std::string platformOption_ = "-platform";
  std::string platform_;
  int argc_ = 1;
  char* argv_[4] = {};
  std::unique_ptr<QApplication> app_;
};

// The application's title: caption of the error boxes, tooltip of the tray icon.
void SetApplicationTitle(std::string_view title);
const std::string& ApplicationTitle();

// Qt ends the process with exit(1) when the connection to the X server breaks, the end of the
// session for a program on X11. This handler then runs instead, with the application intact,
// and must not return.
void SetSessionLostHandler(std::function<void()> handler);
// That handler is running: the connection to the display is gone.
bool DisplayLost();

// The main thread's event loop, until Terminate(); returns the exit code.
int RunMessageLoop();
void Terminate();

// Runs a handler from the event loop. Qt lets no exception pass through its frames, so an error
// is shown here, as the application's standard error handling does, and the program goes on.
void RunHandler(const std::function<void()>& handler) noexcept;

// An error raised by a handler while the event loop runs: its text in a box captioned with the
// application's title.
void ShowHandlerError(const std::exception& error) noexcept;

// An error that ended the start-up: the box "Anwendungsfehler" with the error's class, the
// program's file name and `codeAddress` relative to where the program was loaded.
void ShowFatalStartupError(const std::exception& error, std::uintptr_t codeAddress) noexcept;

}  // namespace tavelin::qt
