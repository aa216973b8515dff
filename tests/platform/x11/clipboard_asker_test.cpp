// The X11 clipboard's own connection against owners played by the test on a real X server: which
// text type it asks for and how it reads the answer, the password managers' hint, texts too long
// for a datagram, incremental transfers, and owners that fail, hang or are replaced.
#include "platform/qt/clipboard_asker.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_owner.hpp"
#include "platform/qt/tick_count.hpp"
#include "sync/datagram.hpp"

namespace tavelin::qt {
namespace {

class ClipboardAskerTest : public testing::Test {
 protected:
  void SetUp() override {
    asker_ = ClipboardAsker::Connect();
    ASSERT_NE(asker_, nullptr) << "no X server with XFixes on DISPLAY";
    asker_->StartFromOwner();
  }

  // The change that made `owner` the clipboard's owner, as the asker heard of it.
  OwnerChange ChangeTo(xcb_window_t owner) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      asker_->ReadEvents();
      for (const OwnerChange& change : asker_->TakeChanges()) {
        if (change.owner == owner) return change;
      }
      pollfd p{.fd = asker_->Fd(), .events = POLLIN, .revents = 0};
      poll(&p, 1, 100);
    }
    ADD_FAILURE() << "the change was not announced";
    return {};
  }

  std::unique_ptr<ClipboardAsker> asker_;
};

const std::string kUmlauts = "Grüße 😀";
const std::string kLatin1Umlauts =
    "Gr\xfc\xdf"
    "e";

TEST_F(ClipboardAskerTest, ReadsTheCopyAsItsOwnerDeliversIt) {
  using How = Offered::How;
  const struct {
    const char* what;
    std::vector<Offered> offered;
    CopyMarks marks;
    bool offersText;
    std::optional<std::u16string> text;
    bool tooLong;
  } cases[] = {
      {"UTF8_STRING first",
       {{"STRING", "falsch"}, {"UTF8_STRING", kUmlauts}},
       CopyMarks::kNone,
       true,
       u"Grüße 😀",
       false},
      {"STRING alone is Latin-1",
       {{"STRING", kLatin1Umlauts}},
       CopyMarks::kNone,
       true,
       u"Grüße",
       false},
      {"TEXT as its answer's type says: UTF-8",
       {{"TEXT", kUmlauts, "UTF8_STRING"}},
       CopyMarks::kNone,
       true,
       u"Grüße 😀",
       false},
      {"TEXT as its answer's type says: Latin-1",
       {{"TEXT", kLatin1Umlauts, "STRING"}},
       CopyMarks::kNone,
       true,
       u"Grüße",
       false},
      {"text/plain;charset=utf-8 alone",
       {{"text/plain;charset=utf-8", kUmlauts}},
       CopyMarks::kNone,
       true,
       u"Grüße 😀",
       false},
      {"up to the first NUL",
       {{"UTF8_STRING", std::string("vor\0nach", 8)}},
       CopyMarks::kNone,
       true,
       u"vor",
       false},
      {"an empty transfer is no text, as a failed one",
       {{"UTF8_STRING", ""}},
       CopyMarks::kNone,
       true,
       std::nullopt,
       false},
      {"a refused transfer",
       {{"UTF8_STRING", "x", "", How::kRefuse}},
       CopyMarks::kNone,
       true,
       std::nullopt,
       false},
      {"the longest text a datagram carries",
       {{"UTF8_STRING", std::string(kMaxTextSize, 'x')}},
       CopyMarks::kNone,
       true,
       std::u16string(kMaxTextSize, u'x'),
       false},
      {"one byte more: refused unread",
       {{"UTF8_STRING", std::string(kMaxTextSize + 1, 'x')}},
       CopyMarks::kNone,
       true,
       std::nullopt,
       true},
      {"a text in parts: refused unread",
       {{"UTF8_STRING", std::string(20000, 'x'), "", How::kInParts}},
       CopyMarks::kNone,
       true,
       std::nullopt,
       true},
      {"no text type", {{"image/png", "\x89PNG"}}, CopyMarks::kNone, false, std::nullopt, false},
      {"the hint says secret",
       {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}},
       CopyMarks::kSecret,
       true,
       u"hunter2",
       false},
      {"the hint says something else",
       {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "public"}},
       CopyMarks::kNone,
       true,
       u"hunter2",
       false},
      {"the hint is listed and refused",
       {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "", "", How::kRefuse}},
       CopyMarks::kSecret,
       true,
       u"hunter2",
       false},
  };
  for (const auto& c : cases) {
    FakeOwner owner(c.offered);
    const CopyContent content = asker_->Capture(ChangeTo(owner.Window()));
    EXPECT_EQ(content.marks, c.marks) << c.what;
    EXPECT_EQ(content.offersText, c.offersText) << c.what;
    EXPECT_EQ(content.text, c.text) << c.what;
    EXPECT_EQ(content.tooLong, c.tooLong) << c.what;
  }
}

// Read at once, a change's server time lands on the moment it was read.
TEST_F(ClipboardAskerTest, DatesEachChangeOnTheTickCountsClock) {
  const std::uint32_t before = TickCount();
  FakeOwner owner(std::vector<Offered>{{"UTF8_STRING", "x"}});
  const OwnerChange change = ChangeTo(owner.Window());
  const std::uint32_t after = TickCount();
  const std::uint32_t at = asker_->Clock().Tick(change.at);
  EXPECT_GE(static_cast<std::int32_t>(at - before), 0);
  EXPECT_LE(static_cast<std::int32_t>(at - after), 0);
}

// Left halfway, the owner would wait for the rest of its text and answer nobody else meanwhile.
TEST_F(ClipboardAskerTest, TakesATextInPartsToItsEnd) {
  FakeOwner owner(
      std::vector<Offered>{{"UTF8_STRING", std::string(20000, 'x'), "", Offered::How::kInParts}});
  asker_->Capture(ChangeTo(owner.Window()));
  for (int i = 0; i < 100 && !owner.PartsEnded(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(owner.PartsEnded());
}

// The clipboard as it stands when Tavelin starts has no change of its own: its owner is asked
// with CurrentTime.
TEST_F(ClipboardAskerTest, ReadsTheClipboardAsItStands) {
  FakeOwner owner(std::vector<Offered>{{"UTF8_STRING", kUmlauts}});
  ChangeTo(owner.Window());
  const xcb_window_t current = asker_->StartFromOwner();
  EXPECT_EQ(current, owner.Window());
  EXPECT_EQ(asker_->Capture({current, XCB_CURRENT_TIME, 0}).text, u"Grüße 😀");
}

TEST_F(ClipboardAskerTest, AnOwnerThatNeverAnswersIsAFailedRead) {
  FakeOwner owner(std::vector<Offered>{{"UTF8_STRING", "nie"}}, /*hung=*/true);
  const CopyContent content = asker_->Capture(ChangeTo(owner.Window()));
  EXPECT_EQ(content.marks, CopyMarks::kUnknown);
  EXPECT_FALSE(content.offersText);
  EXPECT_EQ(content.text, std::nullopt);
}

// Whatever the new owner offers is not the replaced copy's.
TEST_F(ClipboardAskerTest, ACopyReplacedBeforeItWasAskedIsGone) {
  FakeOwner first({{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
  const OwnerChange replaced = ChangeTo(first.Window());
  FakeOwner second(std::vector<Offered>{{"UTF8_STRING", "hunter2"}});
  ChangeTo(second.Window());
  const CopyContent content = asker_->Capture(replaced);
  EXPECT_EQ(content.marks, CopyMarks::kGone);
  EXPECT_EQ(content.text, std::nullopt);
}

}  // namespace
}  // namespace tavelin::qt
