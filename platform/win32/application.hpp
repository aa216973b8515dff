#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tavelin::win32 {

// The application object. Windows needs nothing set up before the main window; the class is
// here so that the program's entry reads the same on every desktop.
class Application {
 public:
  explicit Application(const char* /*programPath*/) {}
};

// The application's title (UTF-8): caption of the error boxes, tooltip of the tray icon.
void SetApplicationTitle(std::string_view title);
const std::wstring& ApplicationTitle();

// An error raised by a handler while the message loop runs: its text in a box captioned with
// the application's title; the program goes on.
void ShowHandlerError(const std::exception& error) noexcept;

// An error that ended the start-up: the box "Anwendungsfehler" with the error's class, this
// module's file name and `codeAddress` relative to the module's base address, task-modal and
// without an owner, since there is no window.
void ShowFatalStartupError(const std::exception& error, std::uintptr_t codeAddress) noexcept;

// The class name the boxes show for an error.
const char* ErrorClassName(const std::exception& error) noexcept;

// The main thread's message loop, until Terminate(); returns its exit code.
int RunMessageLoop();
void Terminate();

// GetTickCount: milliseconds since the machine started, wrapping after 2^32.
std::uint32_t TickCount();

}  // namespace tavelin::win32
