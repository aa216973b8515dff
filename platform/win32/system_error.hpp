#pragma once

#include <windows.h>

#include <string>

namespace tavelin::win32 {

// The system's own text for an error code (GetLastError, WSAGetLastError), in the user's
// language, as FormatMessageW gives it.
std::wstring SystemMessage(DWORD error);

// The same as UTF-8 without the trailing period and line break, to stand in an error's text;
// "Fehler <number>" when the system has no text for it.
std::string SystemErrorText(DWORD error);

// Throws tavelin::Error with the system's text for GetLastError(); for calls that cannot
// reasonably fail, such as creating a hidden window.
[[noreturn]] void ThrowLastError();

}  // namespace tavelin::win32
