// The Qt desktop's own parts that can be checked without a display: the secret hint, the settle
// timer's enabled semantics, and the QClipboard fallback's changes (offscreen platform, whose
// clipboard lives in this process).
#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/clipboard.hpp"
#include "platform/qt/timer.hpp"
#include "sync/datagram.hpp"
#include "sync/error.hpp"

namespace tavelin::qt {
namespace {

// An empty hint is what Qt gives for a hint that is listed but cannot be read.
TEST(MarkedSecretTest, OnlyTheHintSecretMarks) {
  const struct {
    const char* hint;  // nullptr: not offered
    bool secret;
  } cases[] = {
      {nullptr, false}, {"secret", true},  {"secret\n", true},  // some write it with a line break
      {"", true},       {"public", false}, {"secretly", false},
  };
  for (const auto& c : cases) {
    QMimeData data;
    data.setText("hunter2");
    if (c.hint != nullptr) data.setData(kPasswordManagerHintType, c.hint);
    EXPECT_EQ(MarkedSecret(data), c.secret) << (c.hint ? c.hint : "(none)");
  }
}

class QtTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "qt_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
  }
};

TEST_F(QtTest, EnablingARunningTimerDoesNotRestartIt) {
  int ticks = 0;
  Timer timer(300, [&] { ++ticks; });
  EXPECT_TRUE(timer.Enabled());  // counting from its creation
  // Another enable some time into the countdown leaves the remaining time as it was: a restart
  // would set it back to the full interval.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto remaining = timer.RemainingMs();
  timer.SetEnabled(true);
  EXPECT_LE(timer.RemainingMs(), remaining);
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Enabled());
}

// Read as Qt reports each change: the clipboard as it stands first, our write once, and what
// others copy with its marks.
TEST_F(QtTest, TheClipboardFallbackReportsEachChangeAsItWas) {
  using Kind = ClipboardChange::Kind;
  using Contents = ClipboardChange::Contents;
  QClipboard& system = *QGuiApplication::clipboard();
  system.setText(QStringLiteral("steht da"));
  std::vector<ClipboardChange> changes;
  Clipboard clipboard;
  clipboard.Watch([&](const ClipboardChange& change) { changes.push_back(change); });
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, Kind::kStanding);
  EXPECT_EQ(changes[0].text, u"steht da");

  changes.clear();
  clipboard.WriteText(u"empfangen");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, Kind::kOurWrite);
  EXPECT_EQ(changes[0].text, u"empfangen");

  const auto copy = [&](const QString& text, const char* hint) {
    changes.clear();
    auto* data = new QMimeData;
    data->setText(text);
    if (hint != nullptr) data->setData(kPasswordManagerHintType, hint);
    system.setMimeData(data);
    EXPECT_EQ(changes.size(), 1u);
    return changes.empty() ? ClipboardChange{} : changes.back();
  };
  ClipboardChange change = copy(QStringLiteral("kopiert"), nullptr);
  EXPECT_EQ(change.kind, Kind::kCopy);
  EXPECT_EQ(change.contents, Contents::kText);
  EXPECT_FALSE(change.secret);
  EXPECT_EQ(change.text, u"kopiert");
  const QString tooLong(static_cast<qsizetype>(kMaxTextSize + 1), QLatin1Char('x'));
  change = copy(tooLong, "secret");
  EXPECT_EQ(change.contents, Contents::kText) << "a secret is never measured";
  EXPECT_TRUE(change.secret);
  EXPECT_EQ(change.text.size(), kMaxTextSize + 1);
  change = copy(tooLong, nullptr);
  EXPECT_EQ(change.contents, Contents::kFailed);
  ASSERT_TRUE(change.error);
  EXPECT_THROW(std::rethrow_exception(change.error), EPackageTooBig);
  change = copy(QString(), nullptr);
  EXPECT_EQ(change.contents, Contents::kNoText);
  clipboard.Unwatch();
}

}  // namespace
}  // namespace tavelin::qt
