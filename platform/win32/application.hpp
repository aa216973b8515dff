#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <string>

namespace tavelin::win32 {

// The application's title: caption of the error boxes, tooltip of the tray icon.
void SetApplicationTitle(std::wstring title);
const std::wstring& ApplicationTitle();

// An error raised by a handler while the message loop runs: its text in a box captioned with
// the application's title; the program goes on.
void ShowHandlerError(const std::exception& error) noexcept;

// An error that ended the start-up: the box "Anwendungsfehler" with the error's class, this
// module's file name and `relativeAddress` (a code address minus the module's base address),
// task-modal and without an owner, since there is no window.
void ShowFatalStartupError(const std::exception& error, std::uintptr_t relativeAddress) noexcept;

// The class name the boxes show for an error.
const char* ErrorClassName(const std::exception& error) noexcept;

// The main thread's message loop, until WM_QUIT; returns its exit code.
int RunMessageLoop();

}  // namespace tavelin::win32
