#include "platform/win32/system_clipboard.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hung_window.hpp"
#include "platform/win32/wide.hpp"
#include "sync/error.hpp"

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

// Another program's copy, made from its window `owner`.
void Copy(HWND owner, const wchar_t* text) {
  OpenClipboard(owner);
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
    clipboard.Watch([&heard](const ClipboardChange&) { ++heard; });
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

// What reaches the change handler and in which order: another program's copies, our own writes,
// and the late or repeated reports that a viewer ahead and the system bring. A viewer ahead that
// never passes anything on lets only the listener's queued reports through, so the test orders
// them itself. Each change is reported once; our write is reported as ours by the write itself,
// before any change made after it.
TEST(SystemClipboardTest, EachChangeIsReportedOnceInEveryOrder) {
  enum Step { kCopy, kWrite, kPump, kLateDraw, kRepeatedUpdate };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<Step> inBox;  // while the first report's change step shows a box
    const char* reports;
  } cases[] = {
      {"a copy", {kCopy, kPump}, {}, "eins"},
      {"a copy, and the system reports it again",
       {kCopy, kPump, kRepeatedUpdate, kPump},
       {},
       "eins"},
      {"a copy, and a viewer ahead passes it on late",
       {kCopy, kPump, kLateDraw, kPump},
       {},
       "eins"},
      {"our write between the two reports of a copy",
       {kCopy, kPump, kWrite, kLateDraw, kPump},
       {},
       "eins own"},
      {"a copy after our write, before the write's report is handled",
       {kWrite, kCopy, kPump},
       {},
       "own eins"},
      {"our write replaces a copy not heard yet", {kCopy, kWrite, kPump}, {}, "own"},
      {"two writes, a copy heard between them",
       {kWrite, kCopy, kPump, kWrite, kLateDraw, kPump},
       {},
       "own eins own"},
      {"the reports of a copy come again while its box is up",
       {kCopy, kPump},
       {kLateDraw, kRepeatedUpdate, kPump},
       "eins"},
      {"another copy while the box is up", {kCopy, kPump}, {kCopy, kPump, kLateDraw}, "eins zwei"},
      {"our write while the box is up", {kCopy, kPump}, {kWrite, kLateDraw, kPump}, "eins own"},
  };
  HWND owner = MakeViewer(DefWindowProcW, L"TavelinTestOwner");
  ASSERT_NE(owner, nullptr);
  for (const auto& c : cases) {
    SystemClipboard clipboard;
    std::string reports;
    bool boxShown = false;
    HWND self = nullptr;
    int copies = 0;
    const auto run = [&](const std::vector<Step>& steps) {
      for (const Step step : steps) {
        switch (step) {
          case kCopy:
            Copy(owner, copies++ % 2 ? L"zwei" : L"eins");
            break;
          case kWrite:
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
    clipboard.Watch([&](const ClipboardChange& change) {
      switch (change.kind) {
        case ClipboardChange::Kind::kStanding:
          reports += " standing";
          return;
        case ClipboardChange::Kind::kOurWrite:
          reports += " own";
          return;
        case ClipboardChange::Kind::kCopy:
        case ClipboardChange::Kind::kOwnerLost:
          reports += " " + WideToUtf8(ToWide(change.text));
          break;
      }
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
    EXPECT_EQ(reports, std::string(" standing ") + c.reports) << c.name;
    ChangeClipboardChain(swallowing, viewerNext);
    DestroyWindow(swallowing);
    clipboard.Unwatch();
    PumpFor(50);
  }
  DestroyWindow(owner);
}

// Each report carries what the change is, when it was heard, and the clipboard's contents as
// they were then: the clipboard as it stands when watching begins, another program's copy with
// its text or without any, and our own write with the text written, reported before the write
// returns.
TEST(SystemClipboardTest, EachReportCarriesItsContentsAndTime) {
  HWND owner = MakeViewer(DefWindowProcW, L"TavelinTestOwner");
  ASSERT_NE(owner, nullptr);
  Copy(owner, L"vorher");
  std::vector<ClipboardChange> reports;
  SystemClipboard clipboard;
  DWORD before = GetTickCount();
  clipboard.Watch([&reports](const ClipboardChange& change) { reports.push_back(change); });
  const auto expectReport = [&](ClipboardChange::Kind kind, ClipboardChange::Contents contents,
                                std::u16string_view text, const char* what) {
    const DWORD after = GetTickCount();
    ASSERT_EQ(reports.size(), 1u) << what;
    const ClipboardChange& change = reports.front();
    EXPECT_EQ(change.kind, kind) << what;
    EXPECT_EQ(change.contents, contents) << what;
    EXPECT_EQ(change.text, text) << what;
    EXPECT_FALSE(change.secret) << what;
    EXPECT_FALSE(change.emptiedAt) << what << ": Windows tells none";
    EXPECT_LE(change.at - before, after - before) << what << ": dated when it was heard";
    reports.clear();
    before = GetTickCount();
  };
  using Kind = ClipboardChange::Kind;
  using Contents = ClipboardChange::Contents;
  expectReport(Kind::kStanding, Contents::kText, u"vorher", "watching");
  Copy(owner, L"eins");
  PumpFor(100);
  expectReport(Kind::kCopy, Contents::kText, u"eins", "a copy");
  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  CloseClipboard();
  PumpFor(100);
  expectReport(Kind::kCopy, Contents::kNoText, u"", "the clipboard emptied");
  clipboard.WriteText(u"empfangen");
  expectReport(Kind::kOurWrite, Contents::kText, u"empfangen", "our write");
  PumpFor(100);
  EXPECT_TRUE(reports.empty()) << "the write's own notifications are not reported again";
  clipboard.Unwatch();
  DestroyWindow(owner);
}

// A program copies again when it is asked whether it answers, right before our read of its
// copy, and passes the chain's notification of that on at once (a clipboard manager ahead of us
// taking a copy over does so): reported then, it came before the change being read and dated
// after it. It is reported after it, and the times never go backwards.
TEST(SystemClipboardTest, AChangeHeardWhileTheOneBeforeIsReadComesAfterIt) {
  std::vector<ClipboardChange> reports;
  SystemClipboard clipboard;
  clipboard.Watch([&reports](const ClipboardChange& change) { reports.push_back(change); });
  reports.clear();
  const HWND self = GetClipboardViewer();
  std::atomic<bool> copiedAgain = false;
  // A window on a thread of its own, as another program's; it does not hang here.
  HungWindow other([](HWND window) { Copy(window, L"eins"); },
                   [&](HWND window, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
                     if (message != WM_NULL || copiedAgain.exchange(true)) return std::nullopt;
                     Sleep(50);  // so that its change is dated later than the one read
                     Copy(window, L"zwei");
                     SendMessageW(self, WM_DRAWCLIPBOARD, 0, 0);
                     return 0;
                   });
  other.Resume();
  PumpFor(300);
  ASSERT_TRUE(copiedAgain);
  ASSERT_FALSE(reports.empty());
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(static_cast<std::int32_t>(reports[i].at - reports[i - 1].at), 0) << "report " << i;
  }
  EXPECT_EQ(reports.back().text, u"zwei");
  clipboard.Unwatch();
}

// A program copies by delayed rendering (as Office does) and hangs: its copy is reported at once
// as a text that could not be had, with the reason to show, while it still hangs.
TEST(SystemClipboardTest, ACopyOfAnOwnerThatHangsIsAFailedRead) {
  std::vector<ClipboardChange> reports;
  SystemClipboard clipboard;
  clipboard.Watch([&reports](const ClipboardChange& change) { reports.push_back(change); });
  reports.clear();
  HungWindow hung(
      [](HWND self) {
        OpenClipboard(self);
        EmptyClipboard();
        SetClipboardData(CF_UNICODETEXT, nullptr);
        CloseClipboard();
      },
      [](HWND, UINT, WPARAM, LPARAM) -> std::optional<LRESULT> { return std::nullopt; });
  const DWORD start = GetTickCount();
  while (reports.empty() && GetTickCount() - start < 20000) PumpFor(50);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, ClipboardChange::Kind::kCopy);
  EXPECT_EQ(reports[0].contents, ClipboardChange::Contents::kFailed);
  EXPECT_FALSE(reports[0].secret);
  EXPECT_THROW(std::rethrow_exception(reports[0].error), EClipboardException);
  EXPECT_TRUE(hung.Hangs()) << "the report waited for the hung owner";
  clipboard.Unwatch();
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
  clipboard.Watch([&heard](const ClipboardChange&) { ++heard; });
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
  clipboard.Watch([](const ClipboardChange&) {});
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
