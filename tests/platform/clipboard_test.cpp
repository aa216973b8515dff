#include "platform/win32/clipboard.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hung_window.hpp"
#include "platform/win32/secret_marks.hpp"
#include "sync/datagram.hpp"
#include "sync/error.hpp"

namespace tavelin::win32 {
namespace {

using Bytes = std::vector<char>;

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
    EXPECT_TRUE(ClipboardTextAvailable());
    EXPECT_EQ(ReadClipboardText(owner()), WideClipboardText{text});
  }
}

TEST_F(ClipboardTest, ReadStopsAtFirstNul) {
  Put({{CF_UNICODETEXT, Utf16Bytes(std::wstring(L"ab\0cd", 5))}});
  EXPECT_EQ(ReadClipboardText(owner()).text, L"ab");
  Put({{CF_UNICODETEXT, Utf16Bytes(L"")}});
  EXPECT_EQ(ReadClipboardText(owner()).text, L"") << "a handle with only the NUL is the empty text";
}

// Sending an empty text in place of one that could not be had would empty every clipboard on
// the network: the user is told instead.
TEST_F(ClipboardTest, TextThatCannotBeHadIsAnError) {
  const struct {
    const char* name;
    std::vector<std::pair<UINT, Bytes>> formats;
  } cases[] = {
      {"no text at all", {{Registered(L"TavelinTestPicture"), Bytes{1, 2, 3}}}},
      {"an owner that does not render its text", {{CF_UNICODETEXT, Bytes{}}}},
  };
  for (const auto& c : cases) {
    Put(c.formats);
    try {
      ReadClipboardText(owner());
      ADD_FAILURE() << c.name << ": read";
    } catch (const EClipboardException& error) {
      const std::string text = error.what();
      EXPECT_TRUE(text.starts_with("Zwischenablage ")) << c.name << ": " << text;
      EXPECT_TRUE(text.ends_with(" kann nicht geöffnet werden")) << c.name << ": " << text;
    }
  }
}

// The marks are read in the same opening of the clipboard as the text; the availability check
// does not look at them.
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
    EXPECT_TRUE(ClipboardTextAvailable()) << c.name;
    EXPECT_EQ(ReadClipboardText(owner()), (WideClipboardText{L"geheim", !c.readable})) << c.name;
    const std::optional<WideSecretMark> secret = ReadSecretClipboardText(owner());
    EXPECT_EQ(secret, c.readable ? std::nullopt : std::optional(WideSecretMark{L"geheim"}))
        << c.name;
  }
}

// Asked inside every change notification, before it is passed on: it must not wait for the
// clipboard, even when another program holds it open and a mark would need reading.
TEST_F(ClipboardTest, TextAvailableDoesNotOpenTheClipboard) {
  Put({{Registered(kCanUploadToCloudFormat), Dword(1)},
       {CF_UNICODETEXT, Utf16Bytes(L"offen gehalten")}});
  ClipboardHolder holder;
  EXPECT_TRUE(ClipboardTextAvailable());
}

// Asked in every change step too: without any mark it answers without opening the clipboard.
TEST_F(ClipboardTest, SecretTextWithoutMarksDoesNotOpenTheClipboard) {
  Put({{CF_UNICODETEXT, Utf16Bytes(L"offen gehalten")}});
  ClipboardHolder holder;
  EXPECT_EQ(ReadSecretClipboardText(owner()), std::nullopt);
}

// A text that cannot fit one datagram is refused before it is copied; one that may fit is read.
TEST_F(ClipboardTest, TextTooLongForOneDatagramIsRefused) {
  const std::wstring fits(kMaxTextSize, L'x');
  Put({{CF_UNICODETEXT, Utf16Bytes(fits)}});
  EXPECT_EQ(ReadClipboardText(owner()).text, fits);
  for (const std::size_t length : {kMaxTextSize + 1, std::size_t{8} << 20}) {
    Put({{CF_UNICODETEXT, Utf16Bytes(std::wstring(length, L'x'))}});
    try {
      ReadClipboardText(owner());
      ADD_FAILURE() << length << " code units were read";
    } catch (const EPackageTooBig& error) {
      EXPECT_STREQ(error.what(), "Package zu groß.");
    }
  }
}

// A password is never measured, however long: it is remembered, not sent, and a report of its
// size would tell something of it.
TEST_F(ClipboardTest, AMarkedTextIsNotMeasured) {
  for (const std::size_t length : {kMaxTextSize + 1, std::size_t{8} << 20}) {
    const std::wstring secret(length, L'g');
    Put({{Registered(kExcludeFromMonitoringFormat), Bytes{}},
         {CF_UNICODETEXT, Utf16Bytes(secret)}});
    EXPECT_EQ(ReadClipboardText(owner()), (WideClipboardText{secret, true})) << length;
    EXPECT_EQ(ReadSecretClipboardText(owner()), WideSecretMark{secret}) << length;
  }
}

// A mark is listed, and another program holds the clipboard open (a clipboard manager taking the
// password over, say): the text cannot be had, and it counts as a secret all the same.
TEST_F(ClipboardTest, AMarkThatCannotBeReadCountsAsASecretWithoutItsText) {
  Put({{Registered(kCanUploadToCloudFormat), Dword(0)}, {CF_UNICODETEXT, Utf16Bytes(L"geheim")}});
  ClipboardHolder holder;
  EXPECT_EQ(ReadSecretClipboardText(owner()), WideSecretMark{});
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
  EXPECT_THROW(ReadClipboardText(owner()), EClipboardException);

  holder.reset();
  EXPECT_EQ(ReadClipboardText(owner()).text, L"vorher");
}

// A program that offers its text only when asked for it (delayed rendering, as Office does), and
// a password mark, and then hangs. Asking it with the clipboard open would keep the clipboard
// from every other program for as long as it hangs: each read fails instead, and a write goes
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
  EXPECT_THROW(ReadClipboardText(owner()), EClipboardException);
  EXPECT_THROW(ReadWholeClipboardText(owner()), EClipboardException);
  EXPECT_EQ(ReadSecretClipboardText(owner()), WideSecretMark{})
      << "a mark whose text cannot be had counts as a secret";
  EXPECT_TRUE(hung.Hangs()) << "a read waited for the hung owner";
  WriteClipboardText(owner(), L"empfangen");
  EXPECT_TRUE(hung.Hangs()) << "the write waited for the hung owner to come back";
  EXPECT_EQ(ReadClipboardText(owner()).text, L"empfangen");
}

}  // namespace
}  // namespace tavelin::win32
