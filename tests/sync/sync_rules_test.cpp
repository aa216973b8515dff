#include "sync/sync_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sync/datagram.hpp"
#include "sync/error.hpp"

namespace tavelin {
namespace {

constexpr std::uint32_t kSettleMs = 300;

// A desktop with a simulated clock: clipboard, viewer chain, message queue, settle timer and
// network, run the way the window's message loop runs them. As on Windows, our own write
// notifies us inside the write, unless a viewer that joined after us sits ahead in the chain and
// passes notifications on late; another program's copy reaches us through the message loop.
class FakeDesktop : public SyncOperations {
 public:
  enum class WriteFailure { kNone, kCannotOpen, kCannotStore };

  struct Sent {
    std::uint32_t at;
    std::string payload;
  };

  // Mirrors the window's creation: the timer counts from the start, then joining the viewer
  // chain notifies us at once, and the flag set just before consumes it.
  void Start() {
    SetTimerEnabled(true);
    rules.IgnoreNextClipboardChange();
    rules.ClipboardChanged();
  }

  // A viewer joins after us and from then on passes each notification on `delayMs` late, as a
  // busy clipboard manager does.
  void SlowViewerJoins(std::uint32_t delayMs) { viewerDelay_ = delayMs; }

  void CopyText(std::u16string text) {
    clipboard_ = std::move(text);
    Changed(false);
  }
  void CopyImage() {
    clipboard_.reset();
    Changed(false);
  }
  void CopySecret(std::u16string text) {
    CopyText(std::move(text));
    secret_ = true;
  }
  // The system reports the last change a second time (Wine did, after owning the X selection).
  void RepeatNotification() { notifications_.push_back(now_ + viewerDelay_); }
  void Receive(std::string_view payload) { rules.UDPServerUDPRead(payload); }

  // Runs the message loop until the clock reaches `until`.
  void RunUntil(std::uint32_t until) {
    for (;;) {
      if (!notifications_.empty() && notifications_.front() <= now_) {
        notifications_.pop_front();
        rules.ClipboardChanged();
      } else if (posted_ > 0) {
        --posted_;
        rules.WMClipboardTextChanged();
      } else {
        const std::uint32_t next =
            std::min(notifications_.empty() ? until + 1 : notifications_.front(),
                     timerEnabled_ ? timerDue_ : until + 1);
        if (next > until) break;
        now_ = next;
        if (timerEnabled_ && timerDue_ == now_ &&
            (notifications_.empty() || notifications_.front() > now_)) {
          rules.TimerTimer();
        }
      }
    }
    now_ = until;
  }
  void RunFor(std::uint32_t ms) { RunUntil(now_ + ms); }

  const std::optional<std::u16string>& clipboard() const { return clipboard_; }
  const std::vector<Sent>& sent() const { return sent_; }
  std::uint32_t now() const { return now_; }

  WriteFailure writeFailure = WriteFailure::kNone;
  std::uint32_t tickOffset = 1000;  // the machine has been up for a while
  SyncRules rules{*this};

 private:
  void Changed(bool ownWrite) {
    ++sequence_;
    secret_ = false;
    if (ownWrite && viewerDelay_ == 0) {
      rules.ClipboardChanged();
    } else {
      notifications_.push_back(now_ + viewerDelay_);
    }
  }

  bool TextAvailable() override { return clipboard_.has_value(); }
  std::optional<std::u16string> ReadClipboardText() override {
    if (secret_) return std::nullopt;
    return clipboard_.value_or(u"");
  }
  void WriteClipboardText(std::u16string_view text) override {
    switch (writeFailure) {
      case WriteFailure::kCannotOpen:
        throw EClipboardException("Zwischenablage Zugriff verweigert kann nicht geöffnet werden");
      case WriteFailure::kCannotStore:
        clipboard_.reset();
        Changed(true);
        throw EOutOfResources("Systemressourcen erschöpft");
      case WriteFailure::kNone:
        clipboard_ = std::u16string(text);
        Changed(true);
        ownWrite_ = sequence_;
        return;
    }
  }
  bool ClipboardHoldsOwnWrite() override { return ownWrite_ == sequence_; }
  std::uint32_t TickCount() override { return tickOffset + now_; }
  void PostClipboardTextChanged() override { ++posted_; }
  void SetTimerEnabled(bool enabled) override {
    if (enabled && !timerEnabled_) timerDue_ = now_ + kSettleMs;
    timerEnabled_ = enabled;
  }
  void Broadcast(std::string_view datagram) override {
    sent_.push_back({now_, std::string(datagram)});
  }

  std::optional<std::u16string> clipboard_;
  bool secret_ = false;
  int sequence_ = 0;
  std::optional<int> ownWrite_;
  std::uint32_t viewerDelay_ = 0;
  std::deque<std::uint32_t> notifications_;  // when each reaches us, in order
  int posted_ = 0;
  bool timerEnabled_ = false;
  std::uint32_t timerDue_ = 0;
  std::uint32_t now_ = 0;
  std::vector<Sent> sent_;
};

class SyncRulesTest : public testing::Test {
 protected:
  // Starts with an empty clipboard and lets the start-up countdown pass.
  void StartQuietly() {
    desktop.Start();
    desktop.RunFor(1000);
    ASSERT_TRUE(desktop.sent().empty());
  }

  FakeDesktop desktop;
};

TEST_F(SyncRulesTest, StartUpWithTextSendsItOnceAfterTheCountdown) {
  desktop.CopyText(u"schon da");
  desktop.RunFor(0);  // the copy happened before start-up: its notification is gone
  desktop.Start();
  desktop.RunFor(5000);
  ASSERT_EQ(desktop.sent().size(), 1u);
  EXPECT_EQ(desktop.sent()[0].at, 300u);
  EXPECT_EQ(desktop.sent()[0].payload, "1300:schon da");
  EXPECT_EQ(desktop.rules.lastSendId(), 1300u);
}

TEST_F(SyncRulesTest, StartUpWithoutTextSendsNothing) {
  StartQuietly();
  EXPECT_FALSE(desktop.rules.ignoringClipboardChange());
}

TEST_F(SyncRulesTest, CountdownRunsFromTheFirstChange) {
  StartQuietly();
  const std::uint32_t t0 = desktop.now();

  desktop.CopyText(u"erster");
  desktop.RunFor(100);
  desktop.CopyText(u"zweiter");
  desktop.RunFor(1000);
  ASSERT_EQ(desktop.sent().size(), 1u);
  EXPECT_EQ(desktop.sent()[0].at, t0 + 300);
  EXPECT_EQ(DecodeDatagram(desktop.sent()[0].payload)->text, u"zweiter");

  desktop.CopyText(u"dritter");
  desktop.RunFor(400);
  desktop.CopyText(u"vierter");
  desktop.RunFor(1000);
  ASSERT_EQ(desktop.sent().size(), 3u);
  EXPECT_EQ(DecodeDatagram(desktop.sent()[1].payload)->text, u"dritter");
  EXPECT_EQ(DecodeDatagram(desktop.sent()[2].payload)->text, u"vierter");
}

TEST_F(SyncRulesTest, ImagesAreNotSent) {
  StartQuietly();
  desktop.CopyImage();
  desktop.RunFor(1000);
  EXPECT_TRUE(desktop.sent().empty());

  desktop.CopyText(u"kurz");
  desktop.RunFor(100);
  desktop.CopyImage();  // replaced during the countdown
  desktop.RunFor(1000);
  EXPECT_TRUE(desktop.sent().empty());
  EXPECT_EQ(desktop.rules.lastSendId(), 0u);
}

TEST_F(SyncRulesTest, SentDatagramCarriesTheTickCountAndTheExactText) {
  StartQuietly();
  desktop.tickOffset = 4294967295u - 1300;  // the tick count is at its top when sending
  desktop.CopyText(u"a:b\r\nÄ\U0001F600");
  desktop.RunFor(1000);
  ASSERT_EQ(desktop.sent().size(), 1u);
  EXPECT_EQ(desktop.sent()[0].payload, "4294967295:a:b\r\n\xC3\x84\xF0\x9F\x98\x80");
  EXPECT_EQ(desktop.rules.lastSendId(), 4294967295u);
}

TEST_F(SyncRulesTest, ReceivedTextIsAppliedAndNotSentBack) {
  StartQuietly();
  desktop.Receive("42:von drüben");
  EXPECT_EQ(desktop.clipboard(), u"von drüben");
  EXPECT_EQ(desktop.rules.lastReceivedId(), 42u);
  EXPECT_EQ(desktop.rules.lastSendId(), 0u);
  desktop.RunFor(1000);
  EXPECT_TRUE(desktop.sent().empty());
  EXPECT_FALSE(desktop.rules.ignoringClipboardChange());

  // The next own copy is shared again.
  desktop.CopyText(u"eigener");
  desktop.RunFor(1000);
  EXPECT_EQ(desktop.sent().size(), 1u);
}

TEST_F(SyncRulesTest, OwnBroadcastIsIgnored) {
  StartQuietly();
  desktop.CopyText(u"meins");
  desktop.RunFor(1000);
  ASSERT_EQ(desktop.sent().size(), 1u);
  desktop.CopyImage();
  desktop.RunFor(1000);
  desktop.Receive(desktop.sent()[0].payload);
  EXPECT_FALSE(desktop.clipboard().has_value());
  EXPECT_EQ(desktop.rules.lastReceivedId(), 0u);
}

TEST_F(SyncRulesTest, RepeatIsIgnoredUntilAnotherDatagramWasApplied) {
  StartQuietly();
  desktop.Receive("10:eins");
  desktop.RunFor(10);
  desktop.CopyImage();
  desktop.RunFor(1000);
  desktop.Receive("10:eins");
  EXPECT_FALSE(desktop.clipboard().has_value()) << "a repeat must not be applied";

  desktop.Receive("11:zwei");
  desktop.RunFor(10);
  desktop.Receive("10:eins");
  EXPECT_EQ(desktop.clipboard(), u"eins");
  EXPECT_TRUE(desktop.sent().empty());
}

TEST_F(SyncRulesTest, SameTextWithNewIdIsAppliedAgain) {
  StartQuietly();
  desktop.Receive("10:gleich");
  desktop.RunFor(10);
  desktop.CopyImage();
  desktop.RunFor(1000);
  desktop.Receive("12:gleich");
  EXPECT_EQ(desktop.clipboard(), u"gleich");
}

TEST_F(SyncRulesTest, IdZeroIsIgnoredWhileTheInitialIdsStand) {
  StartQuietly();
  desktop.Receive("0:null");
  EXPECT_FALSE(desktop.clipboard().has_value());
}

TEST_F(SyncRulesTest, EmptyTextIsWritten) {
  StartQuietly();
  desktop.CopyText(u"alt");
  desktop.RunFor(1000);
  desktop.Receive("5:");
  EXPECT_EQ(desktop.clipboard(), u"");
}

TEST_F(SyncRulesTest, DatagramsWithoutSeparatorOrWithBadIdChangeNothing) {
  StartQuietly();
  desktop.Receive("");
  desktop.Receive("kein Trenner");
  EXPECT_THROW(desktop.Receive("12a:x"), EConvertError);
  EXPECT_FALSE(desktop.clipboard().has_value());
  EXPECT_EQ(desktop.rules.lastReceivedId(), 0u);
  EXPECT_FALSE(desktop.rules.ignoringClipboardChange());
}

TEST_F(SyncRulesTest, WriteThatCouldNotOpenTheClipboardLeavesNoTrace) {
  StartQuietly();
  desktop.writeFailure = FakeDesktop::WriteFailure::kCannotOpen;
  EXPECT_THROW(desktop.Receive("20:gesperrt"), EClipboardException);
  EXPECT_FALSE(desktop.rules.ignoringClipboardChange());
  EXPECT_EQ(desktop.rules.lastReceivedId(), 0u);

  // The user's next own copy is still shared...
  desktop.CopyText(u"eigener");
  desktop.RunFor(1000);
  EXPECT_EQ(desktop.sent().size(), 1u);

  // ...and a repeat of the datagram gets another try.
  desktop.writeFailure = FakeDesktop::WriteFailure::kNone;
  desktop.Receive("20:gesperrt");
  EXPECT_EQ(desktop.clipboard(), u"gesperrt");
  desktop.RunFor(1000);
  EXPECT_EQ(desktop.sent().size(), 1u);
}

TEST_F(SyncRulesTest, WriteThatEmptiedTheClipboardStillConsumesItsNotification) {
  StartQuietly();
  desktop.CopyText(u"vorher");
  desktop.RunFor(1000);
  ASSERT_EQ(desktop.sent().size(), 1u);

  desktop.writeFailure = FakeDesktop::WriteFailure::kCannotStore;
  EXPECT_THROW(desktop.Receive("30:zu groß"), EOutOfResources);
  desktop.RunFor(1000);
  EXPECT_FALSE(desktop.rules.ignoringClipboardChange())
      << "the emptying's notification was consumed";
  EXPECT_EQ(desktop.sent().size(), 1u);

  desktop.CopyText(u"danach");
  desktop.RunFor(1000);
  EXPECT_EQ(desktop.sent().size(), 2u);

  desktop.writeFailure = FakeDesktop::WriteFailure::kNone;
  desktop.Receive("30:zu groß");
  EXPECT_EQ(desktop.clipboard(), u"zu groß");
}

// A viewer that joined after us passes every notification on 600 ms late. The notification of
// a received text's write then reaches us after the user's next copy has changed the clipboard
// again: the first late notification is consumed by the flag, the second is the copy's.
TEST_F(SyncRulesTest, CopyAfterAReceivedTextIsSentThoughAViewerAheadIsSlow) {
  for (const std::uint32_t copyAfter : {200u, 400u}) {
    FakeDesktop slow;
    slow.Start();
    slow.RunFor(1000);
    slow.SlowViewerJoins(600);
    slow.Receive("42:von drüben");
    slow.RunFor(copyAfter);
    slow.CopyText(u"eigener");
    slow.RunFor(2000);
    ASSERT_EQ(slow.sent().size(), 1u) << "copy " << copyAfter << " ms after the write";
    EXPECT_EQ(DecodeDatagram(slow.sent()[0].payload)->text, u"eigener");
  }
}

TEST_F(SyncRulesTest, ReceivedTextIsNotSentBackThoughAViewerAheadIsSlow) {
  StartQuietly();
  desktop.SlowViewerJoins(600);
  desktop.Receive("42:von drüben");
  desktop.RunFor(2000);
  EXPECT_TRUE(desktop.sent().empty());
  EXPECT_FALSE(desktop.rules.ignoringClipboardChange());
  desktop.CopyText(u"eigener");
  desktop.RunFor(2000);
  EXPECT_EQ(desktop.sent().size(), 1u);
}

// A second report of our own write finds the flag consumed already; it must not send the
// received text back. A second report of anything else runs the change step as any
// notification does.
TEST_F(SyncRulesTest, RepeatedNotificationOfOwnWriteIsSkipped) {
  for (const std::uint32_t viewerDelay : {0u, 600u}) {
    FakeDesktop repeated;
    repeated.Start();
    repeated.RunFor(1000);
    repeated.SlowViewerJoins(viewerDelay);
    repeated.Receive("42:von drüben");
    repeated.RepeatNotification();
    repeated.RunFor(2000);
    EXPECT_TRUE(repeated.sent().empty()) << "viewer delay " << viewerDelay;

    repeated.CopyText(u"eigener");
    repeated.RunFor(1000);
    repeated.RepeatNotification();
    repeated.RunFor(2000);
    EXPECT_EQ(repeated.sent().size(), 2u) << "viewer delay " << viewerDelay;
  }
}

TEST_F(SyncRulesTest, SecretMarkedTextIsNotSent) {
  StartQuietly();
  desktop.CopySecret(u"hunter2");
  desktop.RunFor(1000);
  EXPECT_TRUE(desktop.sent().empty());
  EXPECT_EQ(desktop.rules.lastSendId(), 0u);
}

}  // namespace
}  // namespace tavelin
