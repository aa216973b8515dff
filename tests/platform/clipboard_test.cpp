#include "platform/win32/clipboard.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hung_window.hpp"
#include "platform/win32/secret_marks.hpp"
#include "platform/win32/wide.hpp"
#include "sync/datagram.hpp"
#include "sync/error.hpp"

namespace tavelin::win32 {
namespace {

using Bytes = std::vector<char>;
using Contents = ClipboardChange::Contents;

// What a read captured, as the tests compare it: the error by its class.
struct Read {
  Contents contents = Contents::kNoText;
  std::wstring text;
  bool secret = false;
  std::string error;

  friend bool operator==(const Read&, const Read&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Read& read) {
    return out << "{contents " << static_cast<int>(read.contents) << ", "
               << testing::PrintToString(read.text) << ", secret " << read.secret << ", error '"
               << read.error << "'}";
  }
};

// The error's class and text; empty without one.
std::pair<std::string, std::string> ErrorOf(const ClipboardChange& change) {
  if (!change.error) return {};
  try {
    std::rethrow_exception(change.error);
  } catch (const Error& error) {
    return {error.ClassName(), error.what()};
  }
}

Read Capture(HWND owner) {
  const ClipboardChange change = ReadClipboardContents(owner);
  return {change.contents, ToWide(change.text), change.secret, ErrorOf(change).first};
}

Read Text(std::wstring text, bool secret = false) {
  return {Contents::kText, std::move(text), secret, ""};
}

Read Failed(const char* error, bool secret = false) {
  return {Contents::kFailed, L"", secret, error};
}

// The system's reason between the program's words.
void ExpectClipboardError(const ClipboardChange& change, const char* name) {
  const auto [className, text] = ErrorOf(change);
  EXPECT_EQ(className, "EClipboardException") << name;
  EXPECT_TRUE(text.starts_with("Zwischenablage ")) << name << ": " << text;
  EXPECT_TRUE(text.ends_with(" kann nicht geöffnet werden")) << name << ": " << text;
  EXPECT_GT(text.size(), std::string("Zwischenablage  kann nicht geöffnet werden").size()) << name;
}

Bytes Utf16Bytes(std::wstring_view text) {
  Bytes bytes((text.size() + 1) * sizeof(wchar_t), '\0');
  std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
  return bytes;
}

Bytes Dword(DWORD value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

UINT Registered(const wchar_t* name) {
  return RegisterClipboardFormatW(name);
}

// A message-only window: it works under Wine without a display too.
class OwnerWindow {
 public:
  OwnerWindow()
      : handle_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                nullptr)) {}
  ~OwnerWindow() { DestroyWindow(handle_); }
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;
  HWND handle() const { return handle_; }

 private:
  HWND handle_;
};

// Another program holds the clipboard open while this lives.
class ClipboardHolder {
 public:
  ClipboardHolder() { opened_.get_future().wait(); }
  ~ClipboardHolder() {
    release_.set_value();
    thread_.join();
  }
  ClipboardHolder(const ClipboardHolder&) = delete;
  ClipboardHolder& operator=(const ClipboardHolder&) = delete;

 private:
  std::promise<void> opened_, release_;
  std::thread thread_{[this] {
    OwnerWindow other;
    EXPECT_TRUE(OpenClipboard(other.handle()));
    opened_.set_value();
    release_.get_future().wait();
    CloseClipboard();
  }};
};

class ClipboardTest : public testing::Test {
 protected:
  // Replaces the clipboard's contents by exactly these formats, as another program would.
  void Put(const std::vector<std::pair<UINT, Bytes>>& formats) {
    ASSERT_TRUE(OpenClipboard(owner()));
    EmptyClipboard();
    for (const auto& [format, bytes] : formats) {
      if (bytes.empty()) {  // offered without data, as a mere marker
        SetClipboardData(format, nullptr);
        continue;
      }
      HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
      ASSERT_NE(memory, nullptr);
      std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
      GlobalUnlock(memory);
      ASSERT_NE(SetClipboardData(format, memory), nullptr);
    }
    CloseClipboard();
  }

  void SetUp() override { ASSERT_NE(owner(), nullptr); }

  HWND owner() const { return window_.handle(); }

  OwnerWindow window_;
};

TEST_F(ClipboardTest, WrittenTextReadsBackExactly) {
  for (const std::wstring text : {L"a:b\r\nc", L"Grüße \U0001F600 \u00A0", L"", L"x"}) {
    WriteClipboardText(owner(), text);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(Capture(owner()), Text(text));
  }
}

TEST_F(ClipboardTest, ReadStopsAtFirstNul) {
  Put({{CF_UNICODETEXT, Utf16Bytes(std::wstring(L"ab\0cd", 5))}});
  EXPECT_EQ(Capture(owner()), Text(L"ab"));
  Put({{CF_UNICODETEXT, Utf16Bytes(L"")}});
  EXPECT_EQ(Capture(owner()), Text(L"")) << "a handle with only the NUL is the empty text";
}

// No text offered is nothing to send; text offered that cannot be had is an error to show:
// sending an empty text in its place would empty every clipboard on the network. Marks whose
// text cannot be had count as a secret.
TEST_F(ClipboardTest, TextThatCannotBeHadIsAnError) {
  const UINT cloud = Registered(kCanUploadToCloudFormat);
  const struct {
    const char* name;
    std::vector<std::pair<UINT, Bytes>> formats;
    Read read;
  } cases[] = {
      {"no text at all", {{Registered(L"TavelinTestPicture"), Bytes{1, 2, 3}}}, Read{}},
      {"no text, but a mark", {{Registered(kExcludeFromMonitoringFormat), Bytes{}}}, Read{}},
      {"an owner that does not render its text",
       {{CF_UNICODETEXT, Bytes{}}},
       Failed("EClipboardException")},
      {"the same, with marks that allow sharing",
       {{cloud, Dword(1)}, {CF_UNICODETEXT, Bytes{}}},
       Failed("EClipboardException")},
      {"the same, with a mark that forbids it",
       {{cloud, Dword(0)}, {CF_UNICODETEXT, Bytes{}}},
       Failed("EClipboardException", true)},
  };
  for (const auto& c : cases) {
    Put(c.formats);
    EXPECT_EQ(Capture(owner()), c.read) << c.name;
    if (c.read.contents == Contents::kFailed)
      ExpectClipboardError(ReadClipboardContents(owner()), c.name);
  }
}

// The marks are read in the same opening of the clipboard as the text.
TEST_F(ClipboardTest, SecretMarkedTextIsReadAsSecret) {
  const UINT exclude = Registered(kExcludeFromMonitoringFormat);
  const UINT viewerIgnore = Registered(kViewerIgnoreFormat);
  const UINT cloud = Registered(kCanUploadToCloudFormat);
  const UINT history = Registered(kCanIncludeInHistoryFormat);
  const struct {
    const char* name;
    std::vector<std::pair<UINT, Bytes>> marks;
    bool readable;
  } cases[] = {
      {"unmarked", {}, true},
      {"exclude, no data", {{exclude, Bytes{}}}, false},
      {"exclude, some data", {{exclude, Dword(1)}}, false},
      {"viewer ignore", {{viewerIgnore, Bytes{'x'}}}, false},
      {"no cloud upload", {{cloud, Dword(0)}}, false},
      {"no history", {{history, Dword(0)}}, false},
      {"both allowed", {{cloud, Dword(1)}, {history, Dword(1)}}, true},
      {"cloud allowed, history not", {{cloud, Dword(1)}, {history, Dword(0)}}, false},
  };
  for (const auto& c : cases) {
    auto formats = c.marks;
    formats.emplace_back(CF_UNICODETEXT, Utf16Bytes(L"geheim"));
    Put(formats);
    EXPECT_EQ(Capture(owner()), Text(L"geheim", !c.readable)) << c.name;
  }
}

// Read at every change, inside the notification: contents without text leave the clipboard
// closed, so a program that holds it open does not make them a failed read.
TEST_F(ClipboardTest, NoTextDoesNotOpenTheClipboard) {
  Put({{Registered(kCanUploadToCloudFormat), Dword(0)},
       {Registered(L"TavelinTestPicture"), Bytes{1, 2, 3}}});
  ClipboardHolder holder;
  EXPECT_EQ(Capture(owner()), Read{});
}

// Another program holds the clipboard open (a clipboard manager taking the copy over, say): the
// text cannot be had. With a mark's format offered, whatever its data, the contents may well be
// a password: they count as a secret without their text.
TEST_F(ClipboardTest, AClipboardHeldOpenIsAFailedRead) {
  const struct {
    const char* name;
    std::vector<std::pair<UINT, Bytes>> marks;
    bool secret;
  } cases[] = {
      {"unmarked", {}, false},
      {"a mark that forbids sharing", {{Registered(kCanUploadToCloudFormat), Dword(0)}}, true},
      {"a mark that allows it, unread", {{Registered(kCanUploadToCloudFormat), Dword(1)}}, true},
  };
  for (const auto& c : cases) {
    auto formats = c.marks;
    formats.emplace_back(CF_UNICODETEXT, Utf16Bytes(L"geheim"));
    Put(formats);
    ClipboardHolder holder;
    const ClipboardChange change = ReadClipboardContents(owner());
    EXPECT_EQ(change.contents, Contents::kFailed) << c.name;
    EXPECT_EQ(change.secret, c.secret) << c.name;
    EXPECT_EQ(change.text, u"") << c.name;
    ExpectClipboardError(change, c.name);
  }
}

// A text that cannot fit one datagram is refused before it is copied; one that may fit is read.
TEST_F(ClipboardTest, TextTooLongForOneDatagramIsRefused) {
  const std::wstring fits(kMaxTextSize, L'x');
  Put({{CF_UNICODETEXT, Utf16Bytes(fits)}});
  EXPECT_EQ(Capture(owner()), Text(fits));
  const std::pair<std::string, std::string> tooBig("EPackageTooBig", kPackageTooBigText);
  for (const std::size_t length : {kMaxTextSize + 1, std::size_t{8} << 20}) {
    Put({{CF_UNICODETEXT, Utf16Bytes(std::wstring(length, L'x'))}});
    const ClipboardChange change = ReadClipboardContents(owner());
    EXPECT_EQ(change.contents, Contents::kFailed) << length;
    EXPECT_EQ(change.text, u"") << length;
    EXPECT_EQ(ErrorOf(change), tooBig) << length;
  }
}

// A password is never measured, however long: it is remembered, not sent, and a report of its
// size would tell something of it.
TEST_F(ClipboardTest, AMarkedTextIsNotMeasured) {
  for (const std::size_t length : {kMaxTextSize + 1, std::size_t{8} << 20}) {
    const std::wstring secret(length, L'g');
    Put({{Registered(kExcludeFromMonitoringFormat), Bytes{}},
         {CF_UNICODETEXT, Utf16Bytes(secret)}});
    EXPECT_EQ(Capture(owner()), Text(secret, true)) << length;
  }
}

TEST_F(ClipboardTest, ClipboardHeldByAnotherProgramFailsAndStaysUntouched) {
  WriteClipboardText(owner(), L"vorher");
  auto holder = std::make_unique<ClipboardHolder>();

  try {
    WriteClipboardText(owner(), L"nachher");
    ADD_FAILURE() << "the write went through";
  } catch (const EClipboardException& error) {
    const std::string text = error.what();
    EXPECT_TRUE(text.starts_with("Zwischenablage ")) << text;
    EXPECT_TRUE(text.ends_with(" kann nicht geöffnet werden")) << text;
    EXPECT_GT(text.size(), std::string("Zwischenablage  kann nicht geöffnet werden").size());
  }
  EXPECT_EQ(Capture(owner()), Failed("EClipboardException"));

  holder.reset();
  EXPECT_EQ(Capture(owner()), Text(L"vorher"));
}

// A program that offers its text only when asked for it (delayed rendering, as Office does), and
// a password mark, and then hangs. Asking it with the clipboard open would keep the clipboard
// from every other program for as long as it hangs: the read fails instead, and a write goes
// through as soon as the system lets it (it waits for the hung owner a while itself).
TEST_F(ClipboardTest, AnOwnerThatHangsIsNotWaitedFor) {
  HungWindow hung(
      [](HWND self) {
        OpenClipboard(self);
        EmptyClipboard();
        SetClipboardData(Registered(kExcludeFromMonitoringFormat), nullptr);
        SetClipboardData(CF_UNICODETEXT, nullptr);
        CloseClipboard();
      },
      [](HWND, UINT message, WPARAM format, LPARAM) -> std::optional<LRESULT> {
        if (message != WM_RENDERFORMAT || format != CF_UNICODETEXT) return std::nullopt;
        const Bytes text = Utf16Bytes(L"zu spät");
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size());
        std::memcpy(GlobalLock(memory), text.data(), text.size());
        GlobalUnlock(memory);
        SetClipboardData(CF_UNICODETEXT, memory);
        return 0;
      });
  EXPECT_EQ(Capture(owner()), Failed("EClipboardException", true))
      << "a mark whose text cannot be had counts as a secret";
  EXPECT_TRUE(hung.Hangs()) << "the read waited for the hung owner";
  WriteClipboardText(owner(), L"empfangen");
  EXPECT_TRUE(hung.Hangs()) << "the write waited for the hung owner to come back";
  EXPECT_EQ(Capture(owner()), Text(L"empfangen"));
}

}  // namespace
}  // namespace tavelin::win32
