// The installer's step before Tavelin.exe is replaced or removed: every running Tavelin is asked
// to end as its own menu entry "Tavelin beenden" does (WM_CLOSE on its main window), so it
// leaves the clipboard viewer chain and removes its icon; the step waits until it has ended.
// Killing it instead would cut the viewer chain for the programs after it.

#include <windows.h>
// windows.h first: the installer headers rely on its types.
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

#include "platform/win32/main_window_class.hpp"
#include "program_file.h"

namespace {

// Long enough for an instance that is busy writing the clipboard. One that has not ended by
// then still holds the port: the installation fails rather than start a second one beside it.
constexpr DWORD kEndTimeoutMs = 15000;

// The program's file name, as the build names it.
constexpr wchar_t kProgramFile[] = L"" TAVELIN_PROGRAM_FILE;

// The main window's class alone could be another program's: the process must be Tavelin's
// program file, wherever it was started from (an installed copy or the portable file: both hold
// the port).
bool IsTavelin(DWORD processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return false;
  std::wstring path(MAX_PATH * 4, L'\0');
  auto length = static_cast<DWORD>(path.size());
  const bool named = QueryFullProcessImageNameW(process, 0, path.data(), &length) != 0;
  CloseHandle(process);
  if (!named) return false;
  path.resize(length);
  const auto slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return CompareStringOrdinal(name.c_str(), -1, kProgramFile, -1, TRUE) == CSTR_EQUAL;
}

struct Running {
  std::vector<HWND> windows;
  std::vector<HANDLE> processes;
};

BOOL CALLBACK CollectTavelin(HWND window, LPARAM found) {
  wchar_t className[16] = {};
  if (GetClassNameW(window, className, 16) == 0 ||
      std::wstring(className) != tavelin::win32::kMainWindowClass)
    return TRUE;
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (!IsTavelin(processId)) return TRUE;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (process == nullptr) return TRUE;
  auto& running = *reinterpret_cast<Running*>(found);
  running.windows.push_back(window);
  running.processes.push_back(process);
  return TRUE;
}

void Show(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text) {
  const MSIHANDLE record = MsiCreateRecord(0);
  MsiRecordSetStringW(record, 0, text.c_str());
  MsiProcessMessage(install, kind, record);
  MsiCloseHandle(record);
}

}  // namespace

// Sets TAVELIN_WAS_RUNNING when it ended an instance, so that the installer starts the new one
// afterwards.
extern "C" __declspec(dllexport) UINT __stdcall CloseRunningTavelin(MSIHANDLE install) {
  Running running;
  EnumWindows(CollectTavelin, reinterpret_cast<LPARAM>(&running));
  for (HWND window : running.windows) PostMessageW(window, WM_CLOSE, 0, 0);
  const ULONGLONG deadline = GetTickCount64() + kEndTimeoutMs;
  std::size_t ended = 0;
  for (HANDLE process : running.processes) {
    const ULONGLONG now = GetTickCount64();
    const auto left = static_cast<DWORD>(now < deadline ? deadline - now : 0);
    if (WaitForSingleObject(process, left) == WAIT_OBJECT_0) ++ended;
    CloseHandle(process);
  }
  const std::size_t left = running.processes.size() - ended;
  Show(install, INSTALLMESSAGE_INFO,
       L"Tavelin: " + std::to_wstring(running.processes.size()) + L" running, " +
           std::to_wstring(ended) + L" ended, " + std::to_wstring(left) + L" still running");
  if (ended > 0) MsiSetPropertyW(install, L"TAVELIN_WAS_RUNNING", L"1");
  if (left == 0) return ERROR_SUCCESS;
  Show(install, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
       L"Tavelin läuft noch und hat sich nicht innerhalb von " +
           std::to_wstring(kEndTimeoutMs / 1000) +
           L" Sekunden beendet. Beenden Sie Tavelin und starten Sie die Installation erneut.");
  return ERROR_INSTALL_FAILURE;
}
