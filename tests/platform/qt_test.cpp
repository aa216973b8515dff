// The Qt desktop's own parts that can be checked without a display: the secret hint and the
// settle timer's enabled semantics (offscreen platform).
#include <QApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/qt/clipboard.hpp"
#include "platform/qt/timer.hpp"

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

class TimerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "qt_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
  }
};

TEST_F(TimerTest, EnablingARunningTimerDoesNotRestartIt) {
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

}  // namespace
}  // namespace tavelin::qt
