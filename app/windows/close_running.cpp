// The installer's step before Tavelin.exe is replaced or removed: every running Tavelin is asked
// to end as its own menu entry "Tavelin beenden" does (WM_CLOSE on its main window), so it
// leaves the clipboard viewer chain and removes its icon; the step waits until it has ended.
// Killing it instead would cut the viewer chain for the programs after it.

#include <windows.h>
// windows.h first: the installer headers rely on its types.
#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// Long enough for an instance that is busy writing the clipboard; an instance that hangs past
// it is left to the installer's own handling of files in use.
constexpr DWORD kEndTimeoutMs = 15000;

std::wstring Lowered(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

// The main window's class alone could be another program's: the process must be Tavelin.exe,
// wherever it was started from (an installed copy or the portable file: both hold the port).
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
  return Lowered(slash == std::wstring::npos ? path : path.substr(slash + 1)) == L"tavelin.exe";
}

struct Running {
  std::vector<HWND> windows;
  std::vector<HANDLE> processes;
};

BOOL CALLBACK CollectTavelin(HWND window, LPARAM found) {
  wchar_t className[16] = {};
  if (GetClassNameW(window, className, 16) == 0 || std::wstring(className) != L"TDlgMain")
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

void Log(MSIHANDLE install, const std::wstring& text) {
  const MSIHANDLE record = MsiCreateRecord(0);
  MsiRecordSetStringW(record, 0, text.c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

}  // namespace

// Sets TAVELIN_WAS_RUNNING when it ended an instance, so that the installer starts the new one
// afterwards. Never fails the installation: what is still running is then a file in use.
extern "C" __declspec(dllexport) UINT __stdcall CloseRunningTavelin(MSIHANDLE install) {
  Running running;
  EnumWindows(CollectTavelin, reinterpret_cast<LPARAM>(&running));
  for (HWND window : running.windows) PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD ended = 0;
  for (HANDLE process : running.processes) {
    if (WaitForSingleObject(process, kEndTimeoutMs) == WAIT_OBJECT_0) ++ended;
    CloseHandle(process);
  }
  if (!running.processes.empty()) MsiSetPropertyW(install, L"TAVELIN_WAS_RUNNING", L"1");
  Log(install, L"Tavelin: " + std::to_wstring(running.processes.size()) + L" running, " +
                   std::to_wstring(ended) + L" ended");
  return ERROR_SUCCESS;
}
