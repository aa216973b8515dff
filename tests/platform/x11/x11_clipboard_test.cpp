// The X11 clipboard as the rules see it, on a real X server with Qt on it: what each change
// reports, in order, and that our own write is reported once.
#include "platform/qt/x11_clipboard.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_owner.hpp"
#include "sync/clipboard_change.hpp"

namespace tavelin::qt {
namespace {

using Kind = ClipboardChange::Kind;
using Contents = ClipboardChange::Contents;

class X11ClipboardTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "x11_clipboard_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
  }

  void SetUp() override {
    clipboard_ = X11Clipboard::Start();
    ASSERT_NE(clipboard_, nullptr) << "no X11 with XFixes";
    clipboard_->Watch([this](const ClipboardChange& change) { changes_.push_back(change); });
  }

  // Runs Qt's event loop until `done`; false after 10 s.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  // Another program copies `text`; true once its change has been reported.
  bool Copied(std::unique_ptr<FakeOwner>& owner, const std::string& text) {
    owner = std::make_unique<FakeOwner>(std::vector<Offered>{{"UTF8_STRING", text}});
    const std::u16string expected(text.begin(), text.end());
    return PumpUntil([&] {
      return !changes_.empty() && changes_.back().kind == Kind::kCopy &&
             changes_.back().text == expected;
    });
  }

  std::unique_ptr<X11Clipboard> clipboard_;
  std::vector<ClipboardChange> changes_;
};

// The clipboard as it stands first; our write once, from WriteText, and not again when the
// asking thread hears of our ownership: the next copy's change comes right after it.
TEST_F(X11ClipboardTest, OurWriteIsReportedOnceAndEveryOtherCopyAsItWas) {
  ASSERT_TRUE(PumpUntil([&] { return !changes_.empty(); }));
  EXPECT_EQ(changes_.front().kind, Kind::kStanding);
  std::unique_ptr<FakeOwner> owner;
  ASSERT_TRUE(Copied(owner, "vorher"));
  changes_.clear();
  clipboard_->WriteText(u"empfangen");
  ASSERT_EQ(changes_.size(), 1u) << "reported inside the write";
  EXPECT_EQ(changes_[0].kind, Kind::kOurWrite);
  EXPECT_EQ(changes_[0].contents, Contents::kText);
  EXPECT_EQ(changes_[0].text, u"empfangen");
  std::unique_ptr<FakeOwner> next;
  ASSERT_TRUE(Copied(next, "danach"));
  EXPECT_EQ(changes_.size(), 2u);
}

// Watching begun after the clipboard was asked: what it held is reported at once, as it stands.
TEST_F(X11ClipboardTest, WatchingAgainReportsTheClipboardAsItStands) {
  std::unique_ptr<FakeOwner> owner;
  ASSERT_TRUE(Copied(owner, "steht da"));
  clipboard_->Unwatch();
  changes_.clear();
  clipboard_->Watch([this](const ClipboardChange& change) { changes_.push_back(change); });
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0].kind, Kind::kStanding);
  EXPECT_EQ(changes_[0].text, u"steht da");
}

}  // namespace
}  // namespace tavelin::qt
