#include "platform/win32/system_clipboard.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "hung_window.hpp"

namespace tavelin::win32 {
namespace {

// Handles this thread's messages for a while, as the message loop does.
void PumpFor(DWORD ms) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(5);
  }
}

// Another program's change of the clipboard.
void Copy(HWND owner, const wchar_t* text) {
  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  const std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  std::memcpy(GlobalLock(memory), text, bytes);
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
}

// A viewer that joins the chain after us, and the ways such a viewer breaks the chain.
enum class Ahead { kNobody, kPassesOn, kSwallows, kVanished };

HWND viewerNext = nullptr;

LRESULT CALLBACK SwallowingViewer(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DRAWCLIPBOARD) return 0;  // never passed on
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK PassingViewer(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DRAWCLIPBOARD) {
    if (viewerNext != nullptr) SendMessageW(viewerNext, message, wParam, lParam);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeViewer(WNDPROC procedure, const wchar_t* className) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className;
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, className, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                         windowClass.hInstance, nullptr);
}

// Every change of the clipboard is heard once, whatever the viewers that joined after us do:
// heard both through the chain and as a format listener, it still counts once.
TEST(SystemClipboardTest, EveryChangeIsHeardOnceWhateverTheViewersAhead) {
  const struct {
    const char* name;
    Ahead ahead;
  } cases[] = {
      {"nobody ahead", Ahead::kNobody},
      {"a viewer ahead passes notifications on", Ahead::kPassesOn},
      {"a viewer ahead never passes them on", Ahead::kSwallows},
      {"a viewer ahead ended without leaving the chain", Ahead::kVanished},
  };
  HWND owner = MakeViewer(DefWindowProcW, L"TavelinTestOwner");
  ASSERT_NE(owner, nullptr);
  for (const auto& c : cases) {
    int heard = 0;
    SystemClipboard clipboard;
    clipboard.Watch([&heard] { ++heard; });
    EXPECT_EQ(heard, 1) << c.name << ": watching reports the clipboard as it stands";
    HWND viewer = nullptr;
    if (c.ahead != Ahead::kNobody) {
      viewer = c.ahead == Ahead::kPassesOn ? MakeViewer(PassingViewer, L"TavelinTestPassing")
                                           : MakeViewer(SwallowingViewer, L"TavelinTestSwallowing");
      ASSERT_NE(viewer, nullptr);
      viewerNext = SetClipboardViewer(viewer);
      PumpFor(100);
    }
    if (c.ahead == Ahead::kVanished) {
      DestroyWindow(viewer);
      viewer = nullptr;
    }
    heard = 0;
    Copy(owner, L"eins");
    PumpFor(300);
    Copy(owner, L"zwei");
    PumpFor(300);
    EXPECT_EQ(heard, 2) << c.name;
    if (viewer != nullptr) {
      ChangeClipboardChain(viewer, viewerNext);
      DestroyWindow(viewer);
    }
    clipboard.Unwatch();
    PumpFor(50);
  }
  DestroyWindow(owner);
}

// What reaches the change handler and in which order: another program's copies, our own writes
// with the flag that consumes their report set just before, and the late or repeated reports
// that a viewer ahead and the system bring. A viewer ahead that never passes anything on lets
// only the listener's queued reports through, so the test orders them itself. Each change is
// reported once; our write is reported by its own report, before any change made after it.
TEST(SystemClipboardTest, EachChangeIsReportedOnceInEveryOrder) {
  enum Step { kCopy, kWrite, kPump, kLateDraw, kRepeatedUpdate };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<Step> inBox;  // while the first report's change step shows a box
    const char* reports;
  } cases[] = {
      {"a copy", {kCopy, kPump}, {}, "copy"},
      {"a copy, and the system reports it again",
       {kCopy, kPump, kRepeatedUpdate, kPump},
       {},
       "copy"},
      {"a copy, and a viewer ahead passes it on late",
       {kCopy, kPump, kLateDraw, kPump},
       {},
       "copy"},
      {"our write between the two reports of a copy",
       {kCopy, kPump, kWrite, kLateDraw, kPump},
       {},
       "copy own"},
      {"a copy after our write, before the write's report is handled",
       {kWrite, kCopy, kPump},
       {},
       "own copy"},
      {"our write replaces a copy not heard yet", {kCopy, kWrite, kPump}, {}, "own"},
      {"two writes, a copy heard between them",
       {kWrite, kCopy, kPump, kWrite, kLateDraw, kPump},
       {},
       "own copy own"},
      {"the reports of a copy come again while its box is up",
       {kCopy, kPump},
       {kLateDraw, kRepeatedUpdate, kPump},
       "copy"},
      {"another copy while the box is up", {kCopy, kPump}, {kCopy, kPump, kLateDraw}, "copy copy"},
      {"our write while the box is up", {kCopy, kPump}, {kWrite, kLateDraw, kPump}, "copy own"},
  };
  HWND owner = MakeViewer(DefWindowProcW, L"TavelinTestOwner");
  ASSERT_NE(owner, nullptr);
  for (const auto& c : cases) {
    SystemClipboard clipboard;
    std::string reports;
    bool ignoreNext = true;  // the report that watching brings
    bool boxShown = false;
    HWND self = nullptr;
    const auto run = [&](const std::vector<Step>& steps) {
      int copies = 0;
      for (const Step step : steps) {
        switch (step) {
          case kCopy:
            Copy(owner, copies++ % 2 ? L"zwei" : L"eins");
            break;
          case kWrite:
            ignoreNext = true;
            clipboard.WriteText(u"empfangen");
            break;
          case kPump:
            PumpFor(100);
            break;
          case kLateDraw:
            SendMessageW(self, WM_DRAWCLIPBOARD, 0, 0);
            break;
          case kRepeatedUpdate:
            SendMessageW(self, WM_CLIPBOARDUPDATE, 0, 0);
            break;
        }
      }
    };
    clipboard.Watch([&] {
      if (ignoreNext) {
        ignoreNext = false;
        if (self != nullptr) reports += " own";
        return;
      }
      reports += " copy";
      if (boxShown || c.inBox.empty()) return;
      boxShown = true;
      run(c.inBox);
    });
    self = GetClipboardViewer();
    const HWND swallowing = MakeViewer(SwallowingViewer, L"TavelinTestSwallowing");
    ASSERT_NE(swallowing, nullptr);
    viewerNext = SetClipboardViewer(swallowing);
    PumpFor(50);
    run(c.steps);
    EXPECT_EQ(reports, std::string(" ") + c.reports) << c.name;
    EXPECT_FALSE(ignoreNext) << c.name << ": the flag is left set";
    ChangeClipboardChain(swallowing, viewerNext);
    DestroyWindow(swallowing);
    clipboard.Unwatch();
    PumpFor(50);
  }
  DestroyWindow(owner);
}

// A viewer of the chain that hangs, and counts what reaches it once it is back. It passes
// nothing on: no viewer follows it in these tests.
struct HungViewer {
  std::atomic<int> draws = 0;
  std::atomic<HWND> next = nullptr;
  HungWindow window{
      [this](HWND self) { next = SetClipboardViewer(self); },
      [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (message == WM_DRAWCLIPBOARD) {
          ++draws;
        } else if (message == WM_CHANGECBCHAIN && reinterpret_cast<HWND>(wParam) == next) {
          next = reinterpret_cast<HWND>(lParam);
        } else {
          return std::nullopt;
        }
        return 0;
      }};

  ~HungViewer() {
    window.Resume();
    ChangeClipboardChain(window.handle(), next);
  }
};

// The viewer after us hangs: every change is still heard at once, and passed on to it, for it
// to handle when it is back.
TEST(SystemClipboardTest, AHungViewerAfterUsIsNotWaitedFor) {
  HWND owner = MakeViewer(DefWindowProcW, L"TavelinTestOwner");
  ASSERT_NE(owner, nullptr);
  HungViewer after;
  const int joined = after.draws;  // the one that joining brought, on its own thread
  int heard = 0;
  SystemClipboard clipboard;
  clipboard.Watch([&heard] { ++heard; });
  Copy(owner, L"eins");
  PumpFor(100);
  Copy(owner, L"zwei");
  PumpFor(100);
  EXPECT_EQ(heard, 3) << "watching, and two copies";
  EXPECT_TRUE(after.window.Hangs()) << "we waited for the hung viewer";
  after.window.Resume();
  // The notification of our joining goes no further.
  EXPECT_EQ(after.draws - joined, 2) << "the copies we passed on while it hung";
  clipboard.Unwatch();
  DestroyWindow(owner);
}

// A viewer that joined after us hangs when we leave the chain: we are out at once all the same,
// and once it is back it follows the chain past us.
TEST(SystemClipboardTest, LeavingTheChainDoesNotWaitForAHungViewerAhead) {
  const HWND before = GetClipboardViewer();
  SystemClipboard clipboard;
  clipboard.Watch([] {});
  const HWND us = GetClipboardViewer();
  ASSERT_NE(us, before);
  HungViewer ahead;
  ASSERT_EQ(ahead.next, us);
  clipboard.Unwatch();
  EXPECT_TRUE(ahead.window.Hangs()) << "leaving waited for the hung viewer";
  ahead.window.Resume();
  EXPECT_EQ(ahead.next, before) << "once back, it follows the chain past us";
}

}  // namespace
}  // namespace tavelin::win32
