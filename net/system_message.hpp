#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// The system's own texts for error codes, for the sockets and for the Win32 desktop above them.
namespace tavelin::win32 {

// The system's own text for an error code (GetLastError, WSAGetLastError), in the user's
// language, as FormatMessageW gives it.
std::wstring SystemMessage(DWORD error);

// The system's message for an error code comes with a line break and a period; both go, so the
// message can stand inside a sentence.
std::wstring TrimSystemMessage(std::wstring_view message);

// The same as UTF-8 without the trailing period and line break, to stand in an error's text;
// "Fehler <number>" when the system has no text for it.
std::string SystemErrorText(DWORD error);

}  // namespace tavelin::win32
