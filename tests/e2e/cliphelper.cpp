// Test helper for the end-to-end scenarios: runs under Wine in the same prefix as Tavelin and
// does what X11 tools cannot: set and read the Windows clipboard exactly (UTF-16, CRLF, secret
// markers), hold it open, offer a text and then hang, sit in the clipboard viewer chain and
// report what arrives there, read the text of a message box and list top-level windows.
//
// Texts cross the command line and stdout as hex of their UTF-8 bytes, so nothing on the way
// (shell, Wine's code pages) can alter them. Every report is one line on stdout, written with
// WriteFile at once, so the scripts can follow it while the helper runs.

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Out(const std::string& line) {
  std::string s = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &written,
            nullptr);
}

[[noreturn]] void Fail(const std::string& what) {
  Out("ERROR " + what + " (" + std::to_string(GetLastError()) + ")");
  ExitProcess(2);
}

std::string Narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string HexOf(std::wstring_view w) {
  return Hex(Narrow(w));
}

// "-" stands for the empty text, which a command line cannot carry as an argument of its own
// through every shell on the way.
std::wstring FromHex(std::wstring_view hex) {
  if (hex == L"-") return {};
  if (hex.size() % 2 != 0) Fail("odd hex length");
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    wchar_t pair[3] = {hex[i], hex[i + 1], 0};
    bytes += static_cast<char>(std::wcstoul(pair, nullptr, 16));
  }
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                              static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) Fail("invalid UTF-8");
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  return w;
}

std::string Handle(HWND h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h)));
  return buf;
}

std::wstring WindowText(HWND h) {
  std::wstring w(static_cast<std::size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  int n = GetWindowTextW(h, w.data(), static_cast<int>(w.size()));
  w.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return w;
}

std::wstring ClassOf(HWND h) {
  wchar_t buf[256];
  int n = GetClassNameW(h, buf, 256);
  return std::wstring(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

// Microseconds of the machine's real-time clock: Wine reads the Linux clock, so the helpers of
// different hosts on one machine can be compared (the latency benchmark does).
std::string Now() {
  using Precise = void(WINAPI*)(LPFILETIME);
  static const auto precise = reinterpret_cast<Precise>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
  FILETIME ft{};
  if (precise) {
    precise(&ft);
  } else {
    GetSystemTimeAsFileTime(&ft);
  }
  ULARGE_INTEGER t{};
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return std::to_string(t.QuadPart / 10);
}

unsigned ToUnsigned(const wchar_t* s) {
  return static_cast<unsigned>(std::wcstoul(s, nullptr, 10));
}

// Handles messages for the given time; a program that owns the clipboard must keep doing this,
// or readers in other processes wait for it.
void Pump(DWORD ms) {
  DWORD end = GetTickCount() + ms;
  for (;;) {
    DWORD now = GetTickCount();
    if (static_cast<LONG>(end - now) <= 0) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

std::wstring ExeOf(DWORD pid);

// ---- viewer chain member -------------------------------------------------------------------

struct Viewer {
  HWND self = nullptr;
  HWND next = nullptr;
  bool in_chain = false;
  // A slow viewer passes each notification on this late, from its message loop, as a busy
  // clipboard manager does; 0 passes it on at once.
  DWORD delay_ms = 0;
  // A broken viewer: one that never passes a notification on, or one that ends without
  // leaving the chain.
  bool swallows = false;
  bool vanishes = false;
  std::deque<DWORD> due;  // when each held notification is to be passed on
} viewer;

void PassOnDraw() {
  if (viewer.in_chain && viewer.next) SendMessageW(viewer.next, WM_DRAWCLIPBOARD, 0, 0);
}

void PassOnDueDraws() {
  while (!viewer.due.empty() && static_cast<LONG>(GetTickCount() - viewer.due.front()) >= 0) {
    viewer.due.pop_front();
    PassOnDraw();
  }
}

LRESULT CALLBACK ViewerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_DRAWCLIPBOARD:
      Out("DRAW seq=" + std::to_string(GetClipboardSequenceNumber()) +
          " in=" + (viewer.in_chain ? "1" : "0") + " t=" + Now());
      if (viewer.swallows) return 0;  // never passed on
      if (viewer.delay_ms == 0) {
        PassOnDraw();
      } else {
        viewer.due.push_back(GetTickCount() + viewer.delay_ms);
      }
      return 0;
    case WM_CHANGECBCHAIN: {
      HWND removed = reinterpret_cast<HWND>(wp);
      HWND after = reinterpret_cast<HWND>(lp);
      std::string action = "none";
      if (viewer.in_chain) {
        if (removed == viewer.next) {
          viewer.next = after;
          action = "took";
        } else if (viewer.next) {
          SendMessageW(viewer.next, WM_CHANGECBCHAIN, wp, lp);
          action = "passed";
        }
      }
      Out("CHANGE removed=" + Handle(removed) + " next=" + Handle(after) + " action=" + action +
          " in=" + (viewer.in_chain ? "1" : "0"));
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

HWND MakeWindow(WNDPROC proc, const wchar_t* cls) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  RegisterClassW(&wc);
  // A plain top-level window that is never shown: clipboard owner and chain member.
  HWND h = CreateWindowExW(0, cls, cls, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                           nullptr);
  if (!h) Fail("CreateWindowEx");
  return h;
}

// viewer CTL [DELAY_MS|swallow|vanish]: joins the chain and reports every chain message. Leaves
// the chain when the file CTL.leave appears (but keeps running and reporting), hangs (handles
// no message) while CTL.hang exists, ends when CTL.quit appears (leaving the chain first if
// still in it), or after 15 minutes. With DELAY_MS,
// clipboard notifications are passed on that late; "swallow" never passes them on; "vanish"
// ends without leaving the chain, as a program that crashed.
int CmdViewer(const std::wstring& ctl, const std::wstring& mode) {
  viewer.swallows = mode == L"swallow";
  viewer.vanishes = mode == L"vanish";
  const DWORD delay_ms = viewer.swallows || viewer.vanishes ? 0 : ToUnsigned(mode.c_str());
  viewer.delay_ms = delay_ms;
  viewer.self = MakeWindow(ViewerProc, L"TavelinE2EViewer");
  viewer.in_chain = true;
  viewer.next = SetClipboardViewer(viewer.self);
  Out("JOINED self=" + Handle(viewer.self) + " next=" + Handle(viewer.next));
  DWORD start = GetTickCount();
  bool left = false;
  while (GetTickCount() - start < 900000) {
    Pump(delay_ms == 0 ? 50 : 5);
    PassOnDueDraws();
    if (!left && Exists(ctl + L".leave")) {
      left = true;
      viewer.in_chain = false;
      ChangeClipboardChain(viewer.self, viewer.next);
      Out("LEFT next=" + Handle(viewer.next));
    }
    if (Exists(ctl + L".hang")) {
      Out("HANGING");
      while (Exists(ctl + L".hang") && GetTickCount() - start < 180000) Sleep(20);
      Out("BACK");
    }
    if (Exists(ctl + L".quit")) break;
  }
  if (!left && !viewer.vanishes) {
    viewer.in_chain = false;
    ChangeClipboardChain(viewer.self, viewer.next);
  }
  Out("END");
  DestroyWindow(viewer.self);
  return 0;
}

std::wstring ExeOf(DWORD pid) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return L"?";
  wchar_t buf[MAX_PATH];
  DWORD n = MAX_PATH;
  std::wstring name = L"?";
  if (QueryFullProcessImageNameW(p, 0, buf, &n)) {
    name.assign(buf, n);
    auto slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name = name.substr(slash + 1);
  }
  CloseHandle(p);
  return name;
}

// A note on stderr, which the scripts log: what took long, though it did not fail.
void Note(const std::string& line) {
  std::string s = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), s.data(), static_cast<DWORD>(s.size()), &written,
            nullptr);
}

// The program whose window has the clipboard open, "-" when none has.
std::string Holder() {
  HWND h = GetOpenClipboardWindow();
  if (!h) return "-";
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return Narrow(ExeOf(pid)) + " (pid " + std::to_string(pid) + ")";
}

// Opens the clipboard for h. Another program may hold it open meanwhile (Tavelin and Wine's
// own clipboard thread do, for a moment with each change), and a busy machine stretches that
// moment: tries again for up to 30 s, and names the program that held it when that was not
// enough, or when the wait was long.
void OpenFor(HWND h) {
  const DWORD start = GetTickCount();
  std::string holder = "-";
  while (!OpenClipboard(h)) {
    if (std::string now = Holder(); now != "-") holder = now;
    if (GetTickCount() - start > 30000) Fail("OpenClipboard, held by " + holder);
    Sleep(10);
  }
  const DWORD waited = GetTickCount() - start;
  if (waited >= 1000)
    Note("WAITED " + std::to_string(waited) + " ms for the clipboard, held by " + holder);
}

// ---- clipboard writing ---------------------------------------------------------------------

HGLOBAL GlobalOf(const void* data, std::size_t size) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!g) Fail("GlobalAlloc");
  void* p = GlobalLock(g);
  std::memcpy(p, data, size);
  GlobalUnlock(g);
  return g;
}

HWND owner = nullptr;

void OpenOwned() {
  if (!owner) owner = MakeWindow(DefWindowProcW, L"TavelinE2EOwner");
  OpenFor(owner);
  if (!EmptyClipboard()) Fail("EmptyClipboard");
}

void PutText(const std::wstring& text) {
  std::wstring z = text + L'\0';
  if (!SetClipboardData(CF_UNICODETEXT, GlobalOf(z.data(), z.size() * sizeof(wchar_t))))
    Fail("SetClipboardData text");
}

void PutDword(const wchar_t* format, DWORD value) {
  UINT f = RegisterClipboardFormatW(format);
  if (!SetClipboardData(f, GlobalOf(&value, sizeof value))) Fail("SetClipboardData marker");
}

void Closed() {
  if (!CloseClipboard()) Fail("CloseClipboard");
  Out("SET seq=" + std::to_string(GetClipboardSequenceNumber()) + " t=" + Now());
}

// set HEX: CF_UNICODETEXT only, exactly the given text.
int CmdSet(const std::wstring& hex) {
  std::wstring text = FromHex(hex);
  OpenOwned();
  PutText(text);
  Closed();
  Pump(100);
  return 0;
}

// set-repeat HEX COUNT: the text HEX stands for, COUNT times over; for texts too long for a
// command line.
int CmdSetRepeat(const std::wstring& hex, unsigned count) {
  const std::wstring unit = FromHex(hex);
  std::wstring text;
  text.reserve(unit.size() * count);
  for (unsigned i = 0; i < count; ++i) text += unit;
  OpenOwned();
  PutText(text);
  Closed();
  Pump(100);
  return 0;
}

// set-after-change MS HEX: waits (up to 30 s) until the clipboard changes, then sets the text MS
// milliseconds later: a user who copies right after a received text has landed.
int CmdSetAfterChange(DWORD ms, const std::wstring& hex) {
  const std::wstring text = FromHex(hex);
  const DWORD before = GetClipboardSequenceNumber();
  Out("READY seq=" + std::to_string(before));
  const DWORD start = GetTickCount();
  while (GetClipboardSequenceNumber() == before) {
    if (GetTickCount() - start > 30000) {
      Out("TIMEOUT");
      return 1;
    }
    Sleep(2);
  }
  Out("CHANGED seq=" + std::to_string(GetClipboardSequenceNumber()));
  Pump(ms);
  OpenOwned();
  PutText(text);
  Closed();
  Pump(100);
  return 0;
}

// set-marked HEX MARKER [VALUE]: the text plus one of the formats with which password managers
// ask monitors and syncing to leave it alone. VALUE is the DWORD stored (default 0).
int CmdSetMarked(const std::wstring& hex, const std::wstring& marker, DWORD value) {
  static const std::pair<const wchar_t*, const wchar_t*> kMarkers[] = {
      {L"exclude", L"ExcludeClipboardContentFromMonitorProcessing"},
      {L"cloud", L"CanUploadToCloudClipboard"},
      {L"history", L"CanIncludeInClipboardHistory"},
      {L"ignore", L"Clipboard Viewer Ignore"},
  };
  const wchar_t* format = nullptr;
  for (auto& [name, f] : kMarkers)
    if (marker == name) format = f;
  if (!format) Fail("unknown marker");
  std::wstring text = FromHex(hex);
  OpenOwned();
  // The marker first, as password managers do, so it is there whenever the text is.
  PutDword(format, value);
  PutText(text);
  Closed();
  Pump(100);
  return 0;
}

// set-image: a 2x2 bitmap as CF_DIB and nothing else.
int CmdSetImage() {
  struct {
    BITMAPINFOHEADER h;
    DWORD pixels[4];
  } dib{};
  dib.h.biSize = sizeof dib.h;
  dib.h.biWidth = 2;
  dib.h.biHeight = 2;
  dib.h.biPlanes = 1;
  dib.h.biBitCount = 32;
  dib.h.biCompression = BI_RGB;
  dib.pixels[0] = 0x00ff0000;
  dib.pixels[3] = 0x0000ff00;
  OpenOwned();
  if (!SetClipboardData(CF_DIB, GlobalOf(&dib, sizeof dib))) Fail("SetClipboardData DIB");
  Closed();
  Pump(100);
  return 0;
}

// burst MS HEX...: sets the texts one after another, MS milliseconds apart, from one process so
// that the spacing does not depend on Wine's start-up time.
int CmdBurst(DWORD ms, int count, wchar_t** hexes) {
  for (int i = 0; i < count; ++i) {
    if (i > 0) Pump(ms);
    std::wstring text = FromHex(hexes[i]);
    OpenOwned();
    PutText(text);
    Closed();
  }
  Pump(100);
  return 0;
}

// set-delayed-hang CTL HEX: offers CF_UNICODETEXT by delayed rendering, as Office does (the text
// is made only when someone asks for it), and then hangs: handles no message until the file
// CTL.quit appears (at most 180 s). Then it renders the text for whoever asked meanwhile.
std::wstring delayedText;

LRESULT CALLBACK DelayedOwnerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_RENDERFORMAT && wp == CF_UNICODETEXT) {
    PutText(delayedText);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

int CmdSetDelayedHang(const std::wstring& ctl, const std::wstring& hex) {
  delayedText = FromHex(hex);
  owner = MakeWindow(DelayedOwnerProc, L"TavelinE2EDelayedOwner");
  OpenOwned();
  SetClipboardData(CF_UNICODETEXT, nullptr);
  Closed();
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 180000 && !Exists(ctl + L".quit")) Sleep(100);
  Out("BACK");
  Pump(500);
  Out("END");
  return 0;
}

// ---- clipboard reading and holding -----------------------------------------------------------

// get: TEXT <hex> with CF_UNICODETEXT up to its first NUL, or NOTEXT; then FORMATS with the
// formats on the clipboard.
int CmdGet() {
  HWND h = MakeWindow(DefWindowProcW, L"TavelinE2EReader");
  OpenFor(h);
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data) {
    auto* p = static_cast<const wchar_t*>(GlobalLock(data));
    std::size_t cap = GlobalSize(data) / sizeof(wchar_t);
    std::size_t n = 0;
    while (n < cap && p[n]) ++n;
    Out("TEXT " + HexOf(std::wstring_view(p, n)));
    GlobalUnlock(data);
  } else {
    Out("NOTEXT");
  }
  std::string formats = "FORMATS";
  for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f))
    formats += " " + std::to_string(f);
  Out(formats);
  CloseClipboard();
  Out("SEQ " + std::to_string(GetClipboardSequenceNumber()));
  return 0;
}

// The program whose window is given, or "none".
std::string ExeOfWindow(HWND h) {
  if (!h) return "none";
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return Narrow(ExeOf(pid));
}

// owner: OWNER exe=<the program that owns the clipboard, or none>. Asks nothing of it, so it
// does not wait for one that hangs.
int CmdOwner() {
  Out("OWNER exe=" + ExeOfWindow(GetClipboardOwner()));
  return 0;
}

// try-open MS: opens the clipboard and closes it again at once, unchanged, trying for up to MS
// milliseconds; OPENED, or HELD with the program that kept it open.
int CmdTryOpen(DWORD ms) {
  HWND h = MakeWindow(DefWindowProcW, L"TavelinE2EOpener");
  const DWORD start = GetTickCount();
  while (!OpenClipboard(h)) {
    if (GetTickCount() - start > ms) {
      Out("HELD exe=" + ExeOfWindow(GetOpenClipboardWindow()));
      return 1;
    }
    Sleep(10);
  }
  CloseClipboard();
  Out("OPENED");
  return 0;
}

// hold MS [HEX]: opens the clipboard and keeps it open for MS milliseconds while handling
// messages. With HEX, it makes a copy of that text meanwhile, the way a program that puts many
// formats there does: emptied at once, the text placed before it closes.
int CmdHold(DWORD ms, const wchar_t* hex) {
  HWND h = MakeWindow(DefWindowProcW, L"TavelinE2EHolder");
  OpenFor(h);
  if (hex && !EmptyClipboard()) Fail("EmptyClipboard");
  Out("HOLDING");
  Pump(ms);
  if (hex) PutText(FromHex(hex));
  CloseClipboard();
  Out("RELEASED seq=" + std::to_string(GetClipboardSequenceNumber()));
  return 0;
}

// keep CTLPATH: a hidden window that lives until the file CTLPATH.quit appears (at most
// 15 minutes). Wine closes a desktop, and with it the clipboard, about a second after its last
// program ended; on Windows the desktop lives as long as the session, and so it does here.
int CmdKeep(const std::wstring& ctl) {
  MakeWindow(DefWindowProcW, L"TavelinE2EKeeper");
  Out("READY");
  DWORD start = GetTickCount();
  while (GetTickCount() - start < 900000 && !Exists(ctl + L".quit")) Pump(100);
  return 0;
}

// ---- windows -------------------------------------------------------------------------------

BOOL CALLBACK ListOne(HWND h, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  RECT r{};
  GetWindowRect(h, &r);
  Out("WIN hwnd=" + Handle(h) + " pid=" + std::to_string(pid) +
      " visible=" + (IsWindowVisible(h) ? "1" : "0") + " exe=" + Narrow(ExeOf(pid)) + " rect=" +
      std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
      std::to_string(r.bottom) + " class=" + HexOf(ClassOf(h)) + " title=" + HexOf(WindowText(h)));
  return TRUE;
}

// windows: every top-level window with its process, visibility, class and title.
int CmdWindows() {
  EnumWindows(ListOne, 0);
  Out("END");
  return 0;
}

BOOL CALLBACK ListChild(HWND h, LPARAM) {
  Out("CHILD hwnd=" + Handle(h) + " id=" + std::to_string(GetDlgCtrlID(h)) +
      " visible=" + (IsWindowVisible(h) ? "1" : "0") + " class=" + HexOf(ClassOf(h)) +
      " text=" + HexOf(WindowText(h)));
  return TRUE;
}

HWND WaitForWindow(const wchar_t* cls, const wchar_t* caption, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND h = FindWindowW(cls, caption);
    if (h && IsWindowVisible(h)) return h;
    if (GetTickCount() - start > timeout_ms) return nullptr;
    Sleep(50);
  }
}

// box CAPTION TIMEOUT_MS [ok]: waits for a visible top-level window with that caption, prints
// its children's texts and, with "ok", presses its OK button.
int CmdBox(const std::wstring& caption, DWORD timeout_ms, bool press) {
  // The dialog class: a hidden window with the same caption (Tavelin's own) is no box.
  HWND box = WaitForWindow(L"#32770", caption.c_str(), timeout_ms);
  if (!box) {
    Out("NOBOX");
    return 1;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(box, &pid);
  Out("BOX hwnd=" + Handle(box) + " pid=" + std::to_string(pid) + " class=" + HexOf(ClassOf(box)) +
      " owner=" + Handle(GetWindow(box, GW_OWNER)));
  EnumChildWindows(box, ListChild, 0);
  if (press) {
    HWND ok = GetDlgItem(box, IDOK);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    Out("PRESSED");
  }
  return 0;
}

// menu TIMEOUT_MS: waits for an open popup menu and prints its window's screen rectangle.
int CmdMenu(DWORD timeout_ms) {
  HWND menu = WaitForWindow(L"#32768", nullptr, timeout_ms);
  if (!menu) {
    Out("NOMENU");
    return 1;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(menu, &pid);
  RECT r{};
  GetWindowRect(menu, &r);
  Out("MENU hwnd=" + Handle(menu) + " pid=" + std::to_string(pid) + " exe=" + Narrow(ExeOf(pid)) +
      " rect=" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
      std::to_string(r.right) + "," + std::to_string(r.bottom));
  return 0;
}

struct WindowsOfExe {
  std::wstring exe;
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindowsOf(HWND h, LPARAM lp) {
  auto& job = *reinterpret_cast<WindowsOfExe*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (lstrcmpiW(ExeOf(pid).c_str(), job.exe.c_str()) == 0) job.windows.push_back(h);
  return TRUE;
}

// The top-level windows of the processes named EXE.
std::vector<HWND> WindowsOf(const std::wstring& exe) {
  WindowsOfExe job{exe, {}};
  EnumWindows(CollectWindowsOf, reinterpret_cast<LPARAM>(&job));
  return job.windows;
}

// tray-delete EXE: removes the tray icons of every top-level window of the processes named EXE,
// as if the taskbar had gone away.
int CmdTrayDelete(const std::wstring& exe) {
  int deleted = 0;
  for (HWND h : WindowsOf(exe)) {
    for (UINT id = 0; id < 32; ++id) {
      NOTIFYICONDATAW data{};
      data.cbSize = sizeof data;
      data.hWnd = h;
      data.uID = id;
      if (Shell_NotifyIconW(NIM_DELETE, &data)) ++deleted;
    }
  }
  Out("DELETED " + std::to_string(deleted));
  return 0;
}

// taskbar-created: tells every top-level window that the taskbar was created anew, as Explorer
// does after a restart.
int CmdTaskbarCreated() {
  UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  if (!PostMessageW(HWND_BROADCAST, message, 0, 0)) Fail("PostMessage");
  Out("SENT");
  return 0;
}

// end-session EXE [closeapp]: what Windows does to a program when the user logs off: every
// top-level window of the processes named EXE is asked WM_QUERYENDSESSION, then told
// WM_ENDSESSION. With closeapp, what the Restart Manager does to free a file that an installer
// replaces: the same two messages with ENDSESSION_CLOSEAPP.
int CmdEndSession(const std::wstring& exe, bool closeApp) {
  // ENDSESSION_LOGOFF is the top bit: as a 32-bit LPARAM it reads negative.
  const auto flags = static_cast<LPARAM>(closeApp ? ENDSESSION_CLOSEAPP : ENDSESSION_LOGOFF);
  const std::vector<HWND> windows = WindowsOf(exe);
  for (HWND h : windows) {
    DWORD_PTR answer = 0;
    LRESULT ok = SendMessageTimeoutW(h, WM_QUERYENDSESSION, 0, flags, SMTO_NORMAL, 10000, &answer);
    Out("QUERY hwnd=" + Handle(h) + " sent=" + (ok ? "1" : "0") +
        " answer=" + std::to_string(answer));
  }
  for (HWND h : windows) {
    DWORD_PTR answer = 0;
    LRESULT ok = SendMessageTimeoutW(h, WM_ENDSESSION, TRUE, flags, SMTO_NORMAL, 10000, &answer);
    Out("END hwnd=" + Handle(h) + " sent=" + (ok ? "1" : "0"));
  }
  Out("DONE");
  return 0;
}

// close-windows EXE [CLASS]: asks every top-level window of the processes named EXE (of that
// window class only, if given) to close, as taskkill without /F and the Restart Manager do.
int CmdCloseWindows(const std::wstring& exe, const std::wstring& cls) {
  int closed = 0;
  for (HWND h : WindowsOf(exe)) {
    if (!cls.empty() && ClassOf(h) != cls) continue;
    if (PostMessageW(h, WM_CLOSE, 0, 0)) ++closed;
  }
  Out("CLOSED " + std::to_string(closed));
  return 0;
}

// session-change CODE: what Windows tells a program registered for its session's changes, to
// Tavelin's window for them: WM_WTSSESSION_CHANGE with CODE (WTS_CONSOLE_CONNECT 1,
// WTS_CONSOLE_DISCONNECT 2, WTS_REMOTE_CONNECT 3, WTS_REMOTE_DISCONNECT 4, WTS_SESSION_LOCK 7,
// WTS_SESSION_UNLOCK 8) and this session's id. Wine never sends it.
int CmdSessionChange(DWORD code) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  HWND h = FindWindowW(L"TavelinFrontSession", nullptr);
  if (!h) Fail("no window TavelinFrontSession");
  if (!PostMessageW(h, WM_WTSSESSION_CHANGE, code, static_cast<LPARAM>(session)))
    Fail("PostMessage");
  Out("POSTED code=" + std::to_string(code) + " session=" + std::to_string(session));
  return 0;
}

BOOL CALLBACK ListTooltip(HWND h, LPARAM) {
  if (ClassOf(h) != L"tooltips_class32") return TRUE;
  // A tooltip answers WM_GETTEXT with the tip it shows; GetWindowText would not ask it.
  wchar_t text[512] = {};
  DWORD_PTR length = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000,
                      &length);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  Out("TIP hwnd=" + Handle(h) + " exe=" + Narrow(ExeOf(pid)) +
      " visible=" + (IsWindowVisible(h) ? "1" : "0") + " text=" + HexOf(text));
  return TRUE;
}

// tooltips: every tooltip window with the text it shows (a tray icon's tip once the mouse has
// rested on the icon).
int CmdTooltips() {
  EnumWindows(ListTooltip, 0);
  Out("END");
  return 0;
}

int Usage() {
  Out("usage: cliphelper set HEX | set-marked HEX MARKER [VALUE] | set-repeat HEX COUNT |"
      " set-after-change MS HEX | set-image | burst MS HEX... | set-delayed-hang CTLPATH HEX |"
      " get | owner | try-open MS | hold MS [HEX] |"
      " viewer CTLPATH [DELAY_MS|swallow|vanish] | windows | box CAPTION TIMEOUT_MS [ok] |"
      " menu TIMEOUT_MS | keep CTLPATH | tray-delete EXE | taskbar-created |"
      " end-session EXE [closeapp] | close-windows EXE [CLASS] | session-change CODE |"
      " tooltips");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  std::wstring cmd = argv[1];
  if (cmd == L"set" && argc == 3) return CmdSet(argv[2]);
  if (cmd == L"set-marked" && (argc == 4 || argc == 5))
    return CmdSetMarked(argv[2], argv[3], argc == 5 ? ToUnsigned(argv[4]) : 0);
  if (cmd == L"set-repeat" && argc == 4) return CmdSetRepeat(argv[2], ToUnsigned(argv[3]));
  if (cmd == L"set-after-change" && argc == 4)
    return CmdSetAfterChange(ToUnsigned(argv[2]), argv[3]);
  if (cmd == L"set-image" && argc == 2) return CmdSetImage();
  if (cmd == L"burst" && argc >= 4) return CmdBurst(ToUnsigned(argv[2]), argc - 3, argv + 3);
  if (cmd == L"set-delayed-hang" && argc == 4) return CmdSetDelayedHang(argv[2], argv[3]);
  if (cmd == L"get" && argc == 2) return CmdGet();
  if (cmd == L"owner" && argc == 2) return CmdOwner();
  if (cmd == L"try-open" && argc == 3) return CmdTryOpen(ToUnsigned(argv[2]));
  if (cmd == L"hold" && (argc == 3 || argc == 4))
    return CmdHold(ToUnsigned(argv[2]), argc == 4 ? argv[3] : nullptr);
  if (cmd == L"viewer" && (argc == 3 || argc == 4))
    return CmdViewer(argv[2], argc == 4 ? argv[3] : L"0");
  if (cmd == L"windows" && argc == 2) return CmdWindows();
  if (cmd == L"box" && (argc == 4 || argc == 5))
    return CmdBox(argv[2], ToUnsigned(argv[3]), argc == 5 && std::wstring(argv[4]) == L"ok");
  if (cmd == L"menu" && argc == 3) return CmdMenu(ToUnsigned(argv[2]));
  if (cmd == L"keep" && argc == 3) return CmdKeep(argv[2]);
  if (cmd == L"tray-delete" && argc == 3) return CmdTrayDelete(argv[2]);
  if (cmd == L"taskbar-created" && argc == 2) return CmdTaskbarCreated();
  if (cmd == L"end-session" && (argc == 3 || argc == 4))
    return CmdEndSession(argv[2], argc == 4 && std::wstring(argv[3]) == L"closeapp");
  if (cmd == L"close-windows" && (argc == 3 || argc == 4))
    return CmdCloseWindows(argv[2], argc == 4 ? argv[3] : L"");
  if (cmd == L"session-change" && argc == 3) return CmdSessionChange(ToUnsigned(argv[2]));
  if (cmd == L"tooltips" && argc == 2) return CmdTooltips();
  return Usage();
}
