#pragma once

namespace tavelin::win32 {

// The main window's class. The installer finds a running Tavelin by it, to ask it to end.
inline constexpr wchar_t kMainWindowClass[] = L"TDlgMain";

}  // namespace tavelin::win32
