#include "sync/sync_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync/clipboard_change.hpp"
#include "sync/datagram.hpp"
#include "sync/error.hpp"

namespace tavelin {
namespace {

using Kind = ClipboardChange::Kind;
using Contents = ClipboardChange::Contents;

constexpr std::uint32_t kRetryMs = 250;
// A machine up for nearly 2^32 ms: the tick count wraps during a test.
constexpr std::uint32_t kTickCountWraps = 4294960000u;

// A desktop with a simulated clock: clipboard, viewer chain, message queue, settle timer and
// network, run the way the window's message loop runs them. Each change is captured when it
// happens and handed to the rules when its report is handled. As on Windows, our own write is
// reported inside the write, unless a viewer that joined after us sits ahead in the chain and
// passes reports on late; another program's copy reaches us through the message loop.
class FakeDesktop : public SyncOperations {
 public:
  enum class WriteFailure { kNone, kCannotOpen, kCannotStore };
  // How the capture of another program's copy goes: its text is had, it cannot be had (the owner
  // refuses or hangs), or it cannot be told from a failed transfer (an empty one). kOwnerHangs
  // is X11's: an owner that lists no types, with no error to show.
  enum class ReadFailure { kNone, kCannotRead, kUndelivered, kOwnerHangs };

  struct Sent {
    std::uint32_t at;
    std::string payload;
  };

  // Mirrors the window's creation: the timer counts from the start, then joining the viewer
  // chain reports the clipboard as it stands at once, and the flag set just before consumes it.
  void Start() {
    SetTimerEnabled(true);
    rules.IgnoreNextClipboardChange();
    rules.ClipboardChanged(Captured(Kind::kStanding));
  }

  // A viewer joins after us and from then on passes each report on `delayMs` late, as a busy
  // clipboard manager does; our own write's report then comes through the message loop too.
  void SlowViewerJoins(std::uint32_t delayMs) { viewerDelay_ = delayMs; }

  // A clipboard manager: `delayMs` after every change made by someone else it sets the same text
  // again as its own, without any secret mark.
  void ManagerStarts(std::uint32_t delayMs) { managerDelay_ = delayMs; }
  // A clipboard manager that keeps the clipboard from staying empty: `delayMs` after it lost its
  // owner it puts back the newest text it recorded, without any secret mark. `honoursMarks`: it
  // records no text marked secret (it puts back the one before a password).
  void RestoringManagerStarts(std::uint32_t delayMs, bool honoursMarks) {
    restoreDelay_ = delayMs;
    restoreHonoursMarks_ = honoursMarks;
  }

  // The program that owns the clipboard ends (or empties it): the clipboard is empty.
  void OwnerQuits() {
    clipboard_.reset();
    secret_ = false;
    Report(Captured(Kind::kOwnerLost));
    emptiedAt_ = TickCount();
    if (restoreDelay_ && restorable_)
      managerCopies_.push_back({now_ + *restoreDelay_, restorable_});
  }

  // The main thread is busy (a program it asked hangs): reports, posted messages and the timer
  // wait; other programs go on. A copy replaced meanwhile could not be asked for its contents in
  // time: it is reported gone.
  void Hold() { held_ = true; }
  void Release() { held_ = false; }
  // Whether the desktop tells when each change happened and when the clipboard lost its owner
  // (X11); else a change is dated when its report is handled, and a lost owner is an empty copy.
  bool tellsTimes = true;

  void CopyText(std::u16string text) { Copy(std::move(text), false); }
  // The desktop hears of the copy at once and reads it for `readMs` (X11's asking thread,
  // Wayland's pipes): the rules are told now, and its change comes once read.
  void CopyTextReadFor(std::u16string text, std::uint32_t readMs) {
    rules.ClipboardChangeHeard(TickCount());
    const std::uint32_t viewerDelay = std::exchange(viewerDelay_, readMs);
    CopyText(std::move(text));
    viewerDelay_ = viewerDelay;
  }
  // The text was copied before the program started: no report of it comes.
  void TextBeforeStart(std::u16string text) { clipboard_ = std::move(text); }
  void CopyImage() { Copy(std::nullopt, false); }
  // `textLost`: its source is gone before its text can be had (a manager took it over at once,
  // and the source ended when it was replaced).
  void CopySecret(std::u16string text, bool textLost = false) {
    secretTextLost_ = textLost;
    Copy(std::move(text), true);
  }
  // The system reports the last change a second time (Wine did, after owning the X selection),
  // as a copy of whoever's it was.
  void RepeatNotification() {
    ClipboardChange again = last_;
    again.kind = Kind::kCopy;
    again.at = TickCount();
    again.emptiedAt.reset();
    notifications_.push_back({now_ + viewerDelay_, sequence_, std::move(again)});
  }
  void Receive(std::string_view payload) { rules.UDPServerUDPRead(payload); }
  // Handles the reports that are due and nothing else: a datagram queued behind them on a busy
  // main thread comes before the message the change step posted.
  void HandleDueNotifications() {
    while (!notifications_.empty() && notifications_.front().deliverAt <= now_) Deliver();
  }

  // Runs the message loop until the clock reaches `until`.
  void RunUntil(std::uint32_t until) {
    for (;;) {
      if (!held_ && !notifications_.empty() && notifications_.front().deliverAt <= now_) {
        Deliver();
      } else if (!managerCopies_.empty() && managerCopies_.front().at <= now_) {
        ManagerCopies();
      } else if (!held_ && posted_ > 0) {
        --posted_;
        rules.WMClipboardTextChanged();
      } else {
        const std::uint32_t next = std::min(
            {notifications_.empty() || held_ ? until + 1 : notifications_.front().deliverAt,
             managerCopies_.empty() ? until + 1 : managerCopies_.front().at,
             timerEnabled_ && !held_ ? std::max(timerDue_, now_) : until + 1,
             repeatDue_ && !held_ ? std::max(*repeatDue_, now_) : until + 1,
             retryEnabled_ && !held_ ? std::max(retryDue_, now_) : until + 1});
        if (next > until) break;
        now_ = next;
        if (held_ || (!notifications_.empty() && notifications_.front().deliverAt <= now_))
          continue;
        if (timerEnabled_ && timerDue_ <= now_) {
          rules.TimerTimer();
        } else if (repeatDue_ && *repeatDue_ <= now_) {
          rules.RepeatTimerTimer();
        } else if (retryEnabled_ && retryDue_ <= now_) {
          retryDue_ = now_ + kRetryMs;  // it repeats
          rules.RetryTimerTimer();
        }
      }
    }
    now_ = until;
  }
  void RunFor(std::uint32_t ms) { RunUntil(now_ + ms); }

  const std::optional<std::u16string>& clipboard() const { return clipboard_; }
  // Each copy once, at its first send.
  const std::vector<Sent>& sent() const { return sent_; }
  // Every send, repeats included.
  const std::vector<Sent>& sends() const { return sends_; }
  std::uint32_t now() const { return now_; }
  // Texts written by the rules.
  std::size_t writes() const { return writes_; }
  // Changes the rules counted as the user's copy (each posts the change message).
  std::size_t copiesCounted() const { return copiesCounted_; }

  WriteFailure writeFailure = WriteFailure::kNone;
  ReadFailure readFailure = ReadFailure::kNone;
  bool broadcastFails = false;
  // The desktop misses that a write is ours, and reports it as a copy.
  bool ownWritesAsCopies = false;
  std::uint32_t tickOffset = 1000;  // the machine has been up for a while
  SyncRules rules{*this};

 private:
  struct ManagerCopy {
    std::uint32_t at;
    std::optional<std::u16string> text;
  };
  struct Notification {
    std::uint32_t deliverAt;
    int sequence;  // of the change it is about
    ClipboardChange change;
  };

  // The change that just happened, as the desktop captures it from the clipboard's state now.
  ClipboardChange Captured(Kind kind) {
    ClipboardChange change;
    change.kind = kind;
    change.at = TickCount();
    change.emptiedAt = std::exchange(emptiedAt_, std::nullopt);
    change.secret = secret_;
    if (!clipboard_ || kind == Kind::kOwnerLost) {
      change.contents = Contents::kNoText;
    } else if (secret_) {  // never measured, and its text had with its marks
      change.contents = secretTextLost_ ? Contents::kNoText : Contents::kText;
      if (!secretTextLost_) change.text = *clipboard_;
    } else if (kind == Kind::kOurWrite) {
      change.contents = Contents::kText;
      change.text = *clipboard_;
    } else if (readFailure == ReadFailure::kCannotRead) {
      change.contents = Contents::kFailed;
      change.error = std::make_exception_ptr(
          EClipboardException("Zwischenablage Zeitüberschreitung kann nicht geöffnet werden"));
    } else if (readFailure == ReadFailure::kUndelivered) {
      change.contents = Contents::kNoText;
    } else if (readFailure == ReadFailure::kOwnerHangs) {
      change.contents = Contents::kFailed;
    } else if (clipboard_->size() > kMaxTextSize) {
      change.contents = Contents::kFailed;
      change.error = std::make_exception_ptr(EPackageTooBig(kPackageTooBigText));
    } else {
      change.contents = Contents::kText;
      change.text = *clipboard_;
    }
    return change;
  }

  void Report(ClipboardChange change) {
    ++sequence_;
    last_ = change;
    notifications_.push_back({now_ + viewerDelay_, sequence_, std::move(change)});
  }

  void Deliver() {
    Notification n = std::move(notifications_.front());
    notifications_.pop_front();
    ClipboardChange& change = n.change;
    if (change.kind == Kind::kCopy && n.sequence != sequence_ && n.deliverAt < now_) {
      change.contents = Contents::kGone;
      change.text.clear();
      change.secret = false;
      change.error = nullptr;
    }
    if (!tellsTimes) {
      change.at = TickCount();
      change.emptiedAt.reset();
      if (change.kind == Kind::kOwnerLost) change.kind = Kind::kCopy;
    }
    rules.ClipboardChanged(change);
  }

  void ManagerCopies() {
    const ManagerCopy copy = managerCopies_.front();
    managerCopies_.pop_front();
    clipboard_ = copy.text;
    secret_ = false;
    Report(Captured(Kind::kCopy));
  }

  void Copy(std::optional<std::u16string> contents, bool secret) {
    clipboard_ = std::move(contents);
    secret_ = secret;
    Changed(Kind::kCopy);
  }

  // `secret_` is the new contents' mark, set before.
  void Changed(Kind kind) {
    if (ownWritesAsCopies) kind = Kind::kCopy;
    if (managerDelay_ && clipboard_) managerCopies_.push_back({now_ + *managerDelay_, clipboard_});
    if (clipboard_ && !(secret_ && restoreHonoursMarks_)) restorable_ = clipboard_;
    if (kind == Kind::kOurWrite && viewerDelay_ == 0 && !held_) {
      ++sequence_;
      last_ = Captured(kind);
      rules.ClipboardChanged(last_);
    } else {
      Report(Captured(kind));
    }
  }

  void WriteClipboardText(std::u16string_view text) override {
    switch (writeFailure) {
      case WriteFailure::kCannotOpen:
        throw EClipboardException("Zwischenablage Zugriff verweigert kann nicht geöffnet werden");
      case WriteFailure::kCannotStore:
        clipboard_.reset();
        secret_ = false;
        Changed(Kind::kOurWrite);
        throw EOutOfResources("Systemressourcen erschöpft");
      case WriteFailure::kNone:
        clipboard_ = std::u16string(text);
        secret_ = false;
        ++writes_;
        Changed(Kind::kOurWrite);
        return;
    }
  }
  std::uint32_t TickCount() override { return tickOffset + now_; }
  void PostClipboardTextChanged() override {
    ++posted_;
    ++copiesCounted_;
  }
  void SetTimerEnabled(bool enabled) override {
    if (enabled && !timerEnabled_) timerDue_ = now_ + kSettleMs;
    timerEnabled_ = enabled;
  }
  void SetRetryTimerEnabled(bool enabled) override {
    if (enabled && !retryEnabled_) retryDue_ = now_ + kRetryMs;
    retryEnabled_ = enabled;
  }
  void StartRepeatTimer(std::uint32_t delayMs) override { repeatDue_ = now_ + delayMs; }
  void StopRepeatTimer() override { repeatDue_.reset(); }
  void Broadcast(std::string_view datagram) override {
    if (broadcastFails) throw ESocketError("Network is unreachable");
    const Sent send{now_, std::string(datagram)};
    sends_.push_back(send);
    if (std::none_of(sent_.begin(), sent_.end(),
                     [&](const Sent& s) { return s.payload == send.payload; })) {
      sent_.push_back(send);
    }
  }

  std::optional<std::u16string> clipboard_;
  bool secret_ = false;
  bool secretTextLost_ = false;
  int sequence_ = 0;
  ClipboardChange last_;  // the change that happened last, as captured
  std::uint32_t viewerDelay_ = 0;
  std::optional<std::uint32_t> managerDelay_;
  std::optional<std::uint32_t> restoreDelay_;
  bool restoreHonoursMarks_ = false;
  std::optional<std::u16string> restorable_;  // what the restoring manager would put back
  // The tick count when the clipboard lost its owner, while nobody took it since.
  std::optional<std::uint32_t> emptiedAt_;
  std::deque<ManagerCopy> managerCopies_;
  std::deque<Notification> notifications_;  // in the order they reach us
  bool held_ = false;
  int posted_ = 0;
  std::size_t copiesCounted_ = 0;
  bool timerEnabled_ = false;
  std::uint32_t timerDue_ = 0;
  bool retryEnabled_ = false;
  std::uint32_t retryDue_ = 0;
  std::optional<std::uint32_t> repeatDue_;
  std::uint32_t now_ = 0;
  std::vector<Sent> sent_;
  std::vector<Sent> sends_;
  std::size_t writes_ = 0;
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

// A host with two adapters on one LAN hears every datagram twice, and other hosts' datagrams
// may come between the two: a repeat of any of the last eight applied changes nothing.
TEST_F(SyncRulesTest, ARepeatOfADatagramAppliedLatelyIsIgnored) {
  const struct {
    const char* name;
    std::uint64_t othersBetween;  // other hosts' datagrams applied between the first and the repeat
    bool applied;
  } cases[] = {
      {"repeat at once", 0, false},
      {"a third host's copy came between", 1, false},
      {"seven came between", 7, false},
      {"eight came between: too old to be a repeat", 8, true},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.Start();
    d.RunFor(1000);
    d.Receive("10:eins");
    d.RunFor(10);
    for (std::uint64_t i = 0; i < c.othersBetween; ++i) {
      d.Receive(std::to_string(20 + i) + ":anderer");
      d.RunFor(10);
    }
    const std::uint64_t lastApplied = c.othersBetween == 0 ? 10 : 20 + c.othersBetween - 1;
    d.CopyImage();
    d.RunFor(1000);
    d.Receive("10:eins");
    EXPECT_EQ(d.clipboard().has_value(), c.applied) << c.name;
    EXPECT_EQ(d.rules.lastReceivedId(), c.applied ? 10u : lastApplied) << c.name;
    d.RunFor(3000);
    EXPECT_TRUE(d.sent().empty()) << c.name;
  }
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

// Another program holds the clipboard open while texts arrive: once it lets go, the newest of
// them lands, written once, and goes nowhere; a copy the user made meanwhile wins; a late repeat
// of an older datagram brings nothing back.
TEST_F(SyncRulesTest, AReceivedTextWaitsForAClipboardHeldOpen) {
  const struct {
    const char* name;
    std::vector<std::string> received;  // 100 ms apart, while the clipboard is held
    bool userCopies;                    // while it is held, after the texts came
    std::optional<std::u16string> landed;
  } cases[] = {
      {"one text", {"20:gesperrt"}, false, u"gesperrt"},
      {"two texts: the newer", {"20:erster", "21:zweiter"}, false, u"zweiter"},
      {"a late repeat of the older", {"20:erster", "21:zweiter", "20:erster"}, false, u"zweiter"},
      {"the user's copy wins", {"20:gesperrt"}, true, u"eigener"},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.Start();
    d.RunFor(1000);
    d.writeFailure = FakeDesktop::WriteFailure::kCannotOpen;
    for (const std::string& payload : c.received) {
      d.Receive(payload);
      EXPECT_FALSE(d.rules.ignoringClipboardChange()) << c.name << ": nothing was written";
      d.RunFor(100);
    }
    if (c.userCopies) d.CopyText(u"eigener");
    d.RunFor(1000);
    d.writeFailure = FakeDesktop::WriteFailure::kNone;
    const std::size_t writesBefore = d.writes();
    d.RunFor(kRetryMs);
    EXPECT_EQ(d.clipboard(), c.landed) << c.name;
    EXPECT_EQ(d.writes() - writesBefore, c.userCopies ? 0u : 1u) << c.name;
    d.RunFor(5000);
    EXPECT_EQ(d.writes() - writesBefore, c.userCopies ? 0u : 1u) << c.name << ": written once";
    EXPECT_FALSE(d.rules.ignoringClipboardChange()) << c.name;
    ASSERT_EQ(d.sent().size(), c.userCopies ? 1u : 0u) << c.name;
    if (c.userCopies) {
      EXPECT_EQ(DecodeDatagram(d.sent()[0].payload)->text, u"eigener");
    }
  }
}

// A clipboard held for longer than a moment: the text is given up, and the error is shown (the
// timer's handler throws it), once. What comes after is handled as usual.
TEST_F(SyncRulesTest, AReceivedTextIsGivenUpWhenTheClipboardStaysHeld) {
  StartQuietly();
  desktop.writeFailure = FakeDesktop::WriteFailure::kCannotOpen;
  desktop.Receive("20:gesperrt");
  desktop.RunFor(4500);
  EXPECT_THROW(desktop.RunFor(1000), EClipboardException);
  EXPECT_NO_THROW(desktop.RunFor(5000));
  desktop.writeFailure = FakeDesktop::WriteFailure::kNone;
  desktop.RunFor(1000);
  EXPECT_FALSE(desktop.clipboard().has_value());
  EXPECT_EQ(desktop.writes(), 0u);

  desktop.CopyText(u"eigener");
  desktop.RunFor(1000);
  EXPECT_EQ(desktop.sent().size(), 1u);
  desktop.Receive("21:danach");
  EXPECT_EQ(desktop.clipboard(), u"danach");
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
// received text back. A second report of the user's copy runs the change step as any
// notification does, and finds the text gone out already.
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
    EXPECT_EQ(repeated.sent().size(), 1u) << "viewer delay " << viewerDelay;
  }
}

// Copies of a text that just went over the network, by a clipboard manager or a late timer,
// are not the user's: they stay here. The user copies a text again, one sent earlier or one
// received, to send it once more (a broadcast gets lost): after a moment it goes out, once.
TEST_F(SyncRulesTest, TheSameTextGoesOutAgainWhenCopiedAgainAfterAMoment) {
  const std::optional<std::uint32_t> managers[] = {std::nullopt, 0, 150, 800};
  const struct {
    const char* name;
    bool received;            // the text came from the network; else the user copied it here
    std::uint32_t copyAgain;  // ms after it went over the network
    bool anotherBetween;      // another text came in before the copy
    bool sentAgain;
  } cases[] = {
      {"sent, copied again at once", false, 1000, false, false},
      {"sent, copied again 5 s later", false, 5000, false, true},
      // Each text that went over the network lately counts, not the last one alone: a manager
      // that sets each text again late cannot be told from the user here.
      {"sent, copied again at once after another text", false, 1000, true, false},
      {"sent, copied again 5 s later after another text", false, 5000, true, true},
      {"received, copied again at once", true, 1000, false, false},
      {"received, copied again 5 s later", true, 5000, false, true},
  };
  for (const auto& manager : managers) {
    for (const auto& c : cases) {
      const std::string name =
          std::string(c.name) + ", manager " + (manager ? std::to_string(*manager) : "none");
      FakeDesktop d;
      d.Start();
      d.RunFor(1000);
      if (manager) d.ManagerStarts(*manager);

      if (c.received) {
        d.Receive("42:der Text");
      } else {
        d.CopyText(u"der Text");
        d.RunFor(kSettleMs);
      }
      const std::size_t first = d.sent().size();
      ASSERT_EQ(first, c.received ? 0u : 1u) << name;
      if (c.anotherBetween) {
        d.RunFor(100);
        d.Receive("43:dazwischen");
        d.RunFor(c.copyAgain - 100);
      } else {
        d.RunFor(c.copyAgain);
      }
      d.CopyText(u"der Text");
      d.RunFor(10000);
      EXPECT_EQ(d.sent().size(), first + (c.sentAgain ? 1 : 0)) << name;
      for (const auto& sent : d.sent()) {
        EXPECT_EQ(DecodeDatagram(sent.payload)->text, u"der Text") << name;
      }
    }
  }
}

// Two machines, each with a clipboard manager: every broadcast reaches both (a machine hears its
// own as well). One copy is one datagram, however long they run.
TEST_F(SyncRulesTest, TwoHostsWithManagersSendEachCopyOnce) {
  for (const std::uint32_t delay : {0u, 150u, 800u}) {
    FakeDesktop a, b;
    b.tickOffset = 77777;
    std::size_t deliveredA = 0, deliveredB = 0;
    const auto run = [&](std::uint32_t ms) {
      for (std::uint32_t t = 0; t < ms; t += 10) {
        a.RunFor(10);
        b.RunFor(10);
        for (; deliveredA < a.sends().size(); ++deliveredA) {
          a.Receive(a.sends()[deliveredA].payload);
          b.Receive(a.sends()[deliveredA].payload);
        }
        for (; deliveredB < b.sends().size(); ++deliveredB) {
          b.Receive(b.sends()[deliveredB].payload);
          a.Receive(b.sends()[deliveredB].payload);
        }
      }
    };
    a.Start();
    b.Start();
    run(1000);
    a.ManagerStarts(delay);
    b.ManagerStarts(delay);

    a.CopyText(u"von A");
    run(10000);
    EXPECT_EQ(a.sent().size() + b.sent().size(), 1u) << "manager after " << delay << " ms";
    EXPECT_EQ(a.sends().size() + b.sends().size(), 4u) << "manager after " << delay << " ms";
    EXPECT_EQ(b.clipboard(), u"von A");

    a.CopyText(u"noch einer von A");
    run(10000);
    EXPECT_EQ(b.clipboard(), u"noch einer von A");
    b.CopyText(u"von B");
    run(10000);
    EXPECT_EQ(a.clipboard(), u"von B");
    EXPECT_EQ(a.sent().size(), 2u) << "manager after " << delay << " ms";
    EXPECT_EQ(b.sent().size(), 1u) << "manager after " << delay << " ms";

    // The same texts copied again, a while later: once more each, on either side.
    a.CopyText(u"von B");
    run(10000);
    b.CopyText(u"von B");
    run(10000);
    EXPECT_EQ(a.sent().size(), 3u) << "manager after " << delay << " ms";
    EXPECT_EQ(b.sent().size(), 2u) << "manager after " << delay << " ms";
  }
}

TEST_F(SyncRulesTest, SecretMarkedTextIsNotSent) {
  StartQuietly();
  desktop.CopySecret(u"hunter2");
  desktop.RunFor(1000);
  EXPECT_TRUE(desktop.sent().empty());
  EXPECT_EQ(desktop.rules.lastSendId(), 0u);
}

// A text seen marked secret stays here whoever puts it back without the mark: a manager at
// once, the user later, after other texts went out and came in.
TEST_F(SyncRulesTest, ASecretStaysHereWhoeverPutsItBack) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> managerDelay;
    bool markedWhenTheTimerReads;  // copied during a countdown: the timer sees the mark
    bool textLost = false;
  } cases[] = {
      {"no manager", std::nullopt, false},
      {"manager at once", 0, false},
      {"manager at once, the secret's source gone before its text was read", 0, false, true},
      {"manager within the countdown", 150, false},
      {"manager late", 800, false},
      {"copied during a countdown", std::nullopt, true},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.Start();
    d.RunFor(1000);
    if (c.managerDelay) d.ManagerStarts(*c.managerDelay);
    if (c.markedWhenTheTimerReads) {
      d.CopyText(u"davor");
      d.RunFor(100);
    }
    d.CopySecret(u"hunter2", c.textLost);
    d.RunFor(3000);
    EXPECT_TRUE(d.sent().empty()) << c.name;

    d.CopyText(u"öffentlich");
    d.RunFor(1000);
    d.Receive("42:von drüben");
    d.RunFor(1000);
    d.CopyText(u"hunter2");
    d.RunFor(3000);
    ASSERT_EQ(d.sent().size(), 1u) << c.name;
    EXPECT_EQ(DecodeDatagram(d.sent()[0].payload)->text, u"öffentlich") << c.name;
  }
}

// A secret whose source was gone before its text could be had: only the text that took its
// place at once (a clipboard manager's takeover) counts as it, not the user's next copy, even
// one made right after the takeover.
TEST_F(SyncRulesTest, OnlyTheTakeoverOfALostSecretCountsAsIt) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> managerDelay;
    std::uint32_t copyAfter;
  } cases[] = {
      {"manager at once, a copy 70 ms later", 0, 70},
      {"manager at once, a copy 100 ms later", 0, 100},
      {"manager at once, a copy 1 s later", 0, 1000},
      {"no manager, a copy 1 s later", std::nullopt, 1000},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.Start();
    d.RunFor(1000);
    if (c.managerDelay) d.ManagerStarts(*c.managerDelay);
    d.CopySecret(u"hunter2", /*textLost=*/true);
    d.RunFor(c.copyAfter);
    d.CopyText(u"eigener");
    d.RunFor(3000);
    ASSERT_EQ(d.sent().size(), 1u) << c.name << ": the user's copy was not sent";
    EXPECT_EQ(DecodeDatagram(d.sent()[0].payload)->text, u"eigener") << c.name;
    if (!c.managerDelay) continue;  // nobody ever showed the password's text
    d.CopyText(u"hunter2");
    d.RunFor(3000);
    EXPECT_EQ(d.sent().size(), 1u) << c.name << ": the taken-over password went out";
  }
}

// A clipboard manager puts a text back when the clipboard lost its owner: the copied text when
// the program that copied it ends, the one before a password when the password manager empties
// the clipboard. That is no copy of the user's, however long after the original copy. A new text
// the user copies after the owner went goes out, and so does the same text a moment later.
TEST_F(SyncRulesTest, AManagersRestoreIsNotACopy) {
  const struct {
    const char* name;
    bool password;                            // a password was copied last (the manager
                                              // honours its mark)
    std::uint32_t ownerQuits;                 // this long after the copy
    std::optional<std::uint32_t> restore;     // the manager puts a text back this long after
    std::optional<std::uint32_t> userCopies;  // this long after the owner went
    std::u16string userText;
    std::size_t sentAfterTheCopy;
    bool held = false;  // the main thread is busy while the owner goes and the text comes back
  } cases[] = {
      {"restored at once, 10 s after the copy", false, 10000, 0, {}, u"", 0},
      {"restored at once while the main thread is busy", false, 10000, 0, {}, u"", 0, true},
      {"restored 400 ms after the owner went", false, 10000, 400, {}, u"", 0},
      {"restored 2 s after the owner went (a busy machine)", false, 10000, 2000, {}, u"", 0},
      {"restored 2 s after the copy", false, 2000, 0, {}, u"", 0},
      {"the one before a password, when the password manager empties the clipboard",
       true,
       10000,
       0,
       {},
       u"",
       0},
      {"no manager, a new text copied 500 ms after the owner went",
       false,
       10000,
       {},
       500,
       u"neu",
       1},
      {"no manager, the same text copied 4 s after the owner went",
       false,
       10000,
       {},
       4000,
       u"der Text",
       1},
      {"the same text copied 2 s after a restore", false, 10000, 0, 2000, u"der Text", 1},
      {"no manager, the same text copied 500 ms after the owner went: taken for a restore",
       false,
       10000,
       {},
       500,
       u"der Text",
       0},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.tickOffset = kTickCountWraps;
    d.Start();
    d.RunFor(1000);
    if (c.restore) d.RestoringManagerStarts(*c.restore, /*honoursMarks=*/true);
    d.CopyText(u"der Text");
    d.RunFor(kSettleMs);
    ASSERT_EQ(d.sent().size(), 1u) << c.name;
    if (c.password) d.CopySecret(u"hunter2");
    d.RunFor(c.ownerQuits);
    if (c.held) d.Hold();
    d.OwnerQuits();
    if (c.held) {
      d.RunFor(200);
      d.Release();
    }
    if (c.userCopies) {
      d.RunFor(*c.userCopies);
      d.CopyText(c.userText);
    }
    d.RunFor(5000);
    EXPECT_EQ(d.sent().size(), 1 + c.sentAfterTheCopy) << c.name;
    if (c.restore && !c.userCopies) {
      EXPECT_EQ(d.clipboard(), u"der Text") << c.name;
    }
  }
}

// While the main thread is held (a program it asked hangs, a loaded machine), copies pile up, and
// one replaced before its marks could be asked may have been a password. Only the change that
// replaced it at once (a manager's takeover) stays here, judged by when the changes happened,
// and only once: it is not remembered as a secret.
TEST_F(SyncRulesTest, CopiesMadeWhileHeldAreJudgedByWhenTheyHappened) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> secondCopy;  // the user copies another text this long after
    bool manager;                             // takes every copy over at once
    bool tellsTimes;
    bool secondSent;
  } cases[] = {
      {"two copies a second apart", 1000, false, true, true},
      {"a copy taken over by a manager", {}, true, true, false},
      {"two copies a second apart, each taken over by a manager", 1000, true, true, false},
      {"two copies 300 ms apart: the second taken for a takeover", 300, false, true, false},
      {"two copies a second apart, on a desktop that does not tell when", 1000, false, false,
       false},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.tellsTimes = c.tellsTimes;
    d.tickOffset = kTickCountWraps;
    d.Start();
    d.RunFor(1000);
    if (c.manager) d.ManagerStarts(0);
    d.Hold();
    d.CopyText(u"erste");
    if (c.secondCopy) {
      d.RunFor(*c.secondCopy);
      d.CopyText(u"zweite");
    }
    d.RunFor(2000);
    d.Release();
    d.RunFor(3000);
    const std::u16string last = c.secondCopy ? u"zweite" : u"erste";
    ASSERT_EQ(d.sent().size(), c.secondSent ? 1u : 0u) << c.name;
    if (c.secondSent) {
      EXPECT_EQ(DecodeDatagram(d.sent()[0].payload)->text, last) << c.name;
    }

    // Whatever stayed here was no secret: copied again later, it goes out.
    const std::size_t before = d.sent().size();
    d.RunFor(5000);
    d.CopyText(u"erste");
    d.RunFor(3000);
    d.CopyText(u"zweite");
    d.RunFor(3000);
    EXPECT_EQ(d.sent().size(), before + 2) << c.name;
  }
}

// Machines whose managers set every text again late, close to the echo moment: after the
// copies have gone out, all is quiet, and every copy goes out under one ID. A received text that
// the clipboard holds already is not written again, and each of the texts that went over the
// network lately counts as an echo, not the last one alone: three copies made at once each reach
// every host, and each host's manager puts all three back.
TEST_F(SyncRulesTest, LateManagersOnThreeHostsDoNotKeepAnExchangeGoing) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> copyAt;  // host i copies this long after the first copy
    std::uint32_t managerDelay;
    std::size_t ids;  // at most, however long they run
  } cases[] = {
      {"one copy, managers 2.8 s late", {0}, 2800, 1},
      {"one copy, managers 2.95 s late", {0}, 2950, 1},
      {"one copy, managers 4 s late: each host sends it once more", {0}, 4000, 3},
      {"three copies at once, managers 2.8 s late", {0, 0, 0}, 2800, 3},
      {"three copies 10 ms apart, managers 2.8 s late", {0, 10, 20}, 2800, 3},
      {"three copies 10 ms apart, managers 2.95 s late", {0, 10, 20}, 2950, 3},
      {"three copies 400 ms apart, managers 2.8 s late", {0, 400, 800}, 2800, 3},
  };
  for (const auto& c : cases) {
    FakeDesktop hosts[3];
    std::size_t delivered[3] = {};
    const auto run = [&](std::uint32_t ms) {
      for (std::uint32_t t = 0; t < ms; t += 10) {
        for (auto& host : hosts) host.RunFor(10);
        for (auto& from : hosts) {
          const std::size_t i = static_cast<std::size_t>(&from - hosts);
          for (; delivered[i] < from.sends().size(); ++delivered[i]) {
            for (auto& to : hosts) to.Receive(from.sends()[delivered[i]].payload);
          }
        }
      }
    };
    const auto ids = [&] {
      return hosts[0].sent().size() + hosts[1].sent().size() + hosts[2].sent().size();
    };
    for (std::size_t i = 0; i < 3; ++i) {
      hosts[i].tickOffset = 1000 + 7919 * static_cast<std::uint32_t>(i);
      hosts[i].Start();
    }
    run(1000);
    for (auto& host : hosts) host.ManagerStarts(c.managerDelay);

    const std::u16string texts[] = {u"von A", u"von B", u"von C"};
    std::uint32_t elapsed = 0;
    for (std::size_t i = 0; i < c.copyAt.size(); ++i) {
      run(c.copyAt[i] - elapsed);
      elapsed = c.copyAt[i];
      hosts[i].CopyText(texts[i]);
    }
    run(20000);
    const std::size_t settled = ids();
    EXPECT_LE(settled, c.ids) << c.name;
    run(20000);
    EXPECT_EQ(ids(), settled) << c.name << ": still sending";
    if (c.copyAt.size() == 1) {
      EXPECT_EQ(hosts[0].writes(), 0u) << c.name << ": A holds its own copy";
      for (const auto& host : hosts) {
        EXPECT_EQ(host.clipboard(), u"von A") << c.name;
        EXPECT_LE(host.writes(), 1u) << c.name;
      }
    }
  }
}

// A datagram that arrives while a copy of the user's waits for its countdown is older than that
// copy: every host waits the same countdown before it sends, so the other host copied first, and
// this host did not hear its first sends. It must not replace the copy, nor stop it going out,
// and its repeats must not either; a password is the user's copy too, kept here. A countdown that
// ends without a copy of the user's (an echo of a received text, the start-up's) lets it land
// then, not sent back.
TEST_F(SyncRulesTest, ADatagramDuringTheCountdownOfTheUsersCopyIsOlder) {
  enum class Countdown {
    kUsersCopy,
    kUsersCopyBeforeItsMessage,  // the datagram comes between the change step and its message
    kEchoOfAReceivedText,
    kPassword,
    kSecretPutBack,
    kStartUp,
  };
  enum class Outcome { kPassedOver, kLands, kPasswordStays };
  const struct {
    const char* name;
    Countdown countdown;
    std::vector<std::uint32_t> arrivals;  // ms after the countdown began; the same datagram
    std::uint32_t laterDatagram = 0;      // another one with a new ID this long after the first
    Outcome outcome;
  } cases[] = {
      {"the user's copy, the datagram 50 ms later",
       Countdown::kUsersCopy,
       {50},
       0,
       Outcome::kPassedOver},
      {"the user's copy, the datagram 150 ms later",
       Countdown::kUsersCopy,
       {150},
       0,
       Outcome::kPassedOver},
      {"the user's copy, the datagram and its repeat",
       Countdown::kUsersCopy,
       {50, 100},
       0,
       Outcome::kPassedOver},
      {"the user's copy, two datagrams", Countdown::kUsersCopy, {50}, 100, Outcome::kPassedOver},
      {"the user's copy, the datagram before its message",
       Countdown::kUsersCopyBeforeItsMessage,
       {},
       0,
       Outcome::kPassedOver},
      {"a manager's echo of a received text",
       Countdown::kEchoOfAReceivedText,
       {100},
       0,
       Outcome::kLands},
      {"a password", Countdown::kPassword, {100}, 0, Outcome::kPasswordStays},
      {"a password, a manager puts it back without its mark",
       Countdown::kSecretPutBack,
       {100},
       0,
       Outcome::kPasswordStays},
      {"the start-up's countdown", Countdown::kStartUp, {100}, 0, Outcome::kLands},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    if (c.countdown == Countdown::kStartUp) d.TextBeforeStart(u"schon da");
    d.Start();
    if (c.countdown != Countdown::kStartUp) d.RunFor(1000);
    switch (c.countdown) {
      case Countdown::kUsersCopy:
        d.CopyText(u"Y");
        break;
      case Countdown::kUsersCopyBeforeItsMessage:
        d.CopyText(u"Y");
        d.HandleDueNotifications();
        d.Receive("77:X");
        break;
      case Countdown::kEchoOfAReceivedText:
        d.ManagerStarts(0);
        d.Receive("42:empfangen");
        break;
      case Countdown::kPassword:
        d.CopySecret(u"hunter2");
        break;
      case Countdown::kSecretPutBack:
        d.ManagerStarts(0);
        d.CopySecret(u"hunter2");
        break;
      case Countdown::kStartUp:
        break;
    }
    const std::size_t sentBefore = d.sent().size();
    std::uint32_t elapsed = 0;
    for (const std::uint32_t at : c.arrivals) {
      d.RunFor(at - elapsed);
      elapsed = at;
      d.Receive("77:X");
    }
    if (c.laterDatagram) {
      d.RunFor(c.laterDatagram);
      d.Receive("78:X2");
    }
    d.RunFor(kSettleMs);
    d.Receive("77:X");  // a repeat after the countdown
    d.RunFor(5000);
    const std::u16string landed = c.laterDatagram ? u"X2" : u"X";
    if (c.outcome == Outcome::kPasswordStays) {
      EXPECT_EQ(d.clipboard(), u"hunter2") << c.name;
      EXPECT_EQ(d.writes(), 0u) << c.name;
      EXPECT_EQ(d.sent().size(), sentBefore) << c.name;
      continue;
    }
    if (c.outcome == Outcome::kLands) {
      EXPECT_EQ(d.clipboard(), landed) << c.name;
      EXPECT_EQ(d.sent().size(), c.countdown == Countdown::kStartUp ? 0u : sentBefore) << c.name;
      continue;
    }
    EXPECT_EQ(d.clipboard(), u"Y") << c.name;
    EXPECT_EQ(d.writes(), 0u) << c.name;
    EXPECT_EQ(d.sent().size(), 1u) << c.name << ": the user's copy did not go out";
    if (!d.sent().empty()) {
      EXPECT_EQ(DecodeDatagram(d.sent()[0].payload)->text, u"Y") << c.name;
    }
  }
}

// A copy the desktop is still reading is the user's newest: a datagram that arrives meanwhile was
// copied before it, also when the copy's owner hangs and its text never comes. Only one handed
// over later than a countdown's length after the copy may be newer: on Windows the read waits
// for a hanging owner on the main thread, and what arrived meanwhile is handed over after it.
TEST_F(SyncRulesTest, ADatagramWhileTheUsersCopyIsBeingReadIsOlder) {
  using Failure = FakeDesktop::ReadFailure;
  const struct {
    const char* name;
    std::uint32_t readMs;  // how long the desktop reads the copy, told of it at once
    Failure failure;
    bool heldBack;     // reported once the main thread has waited 1 s (Windows), not heard
    bool lands;        // the datagram lands, else it is passed over as older
    std::size_t sent;  // datagrams of the user's copy
  } cases[] = {
      {"a copy read for 200 ms", 200, Failure::kNone, false, false, 1},
      {"a copy whose owner hangs, read for a second", 1000, Failure::kOwnerHangs, false, false, 0},
      {"Windows: a copy whose owner hangs, the datagram handed over after the wait", 0,
       Failure::kOwnerHangs, true, true, 0},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.Start();
    d.RunFor(1000);
    d.readFailure = c.failure;
    if (c.heldBack) {
      d.Hold();
      d.CopyText(u"Y");
      d.RunFor(1000);
      d.Release();
      d.HandleDueNotifications();
    } else {
      d.CopyTextReadFor(u"Y", c.readMs);
    }
    d.RunFor(50);
    d.Receive("77:X");
    d.RunFor(c.readMs + kSettleMs);
    d.Receive("77:X");  // a repeat
    d.RunFor(3000);
    EXPECT_EQ(d.clipboard(), c.lands ? u"X" : u"Y") << c.name;
    EXPECT_EQ(d.writes(), c.lands ? 1u : 0u) << c.name;
    EXPECT_EQ(d.sent().size(), c.sent) << c.name;
  }
}

// X11's asking thread gives a hung owner its second, so the copy made after it is heard of only
// then, dated when it was made. A datagram that came right after the first hung copy is older
// than both: it stays out, also when the first copy's countdown ends while the second is read.
TEST_F(SyncRulesTest, ADatagramRightAfterTwoHungCopiesStaysOut) {
  FakeDesktop d;
  d.Start();
  d.RunFor(1000);
  d.readFailure = FakeDesktop::ReadFailure::kOwnerHangs;
  d.CopyTextReadFor(u"Y", 1000);
  d.RunFor(50);
  d.Receive("77:X");
  d.RunFor(945);
  const std::uint32_t madeAt = d.tickOffset + d.now();
  d.SlowViewerJoins(1000);  // read for a second, as the first
  d.CopyText(u"Z");
  d.SlowViewerJoins(0);
  d.RunFor(15);  // the first copy's change step has come
  d.rules.ClipboardChangeHeard(madeAt);
  d.RunFor(3000);
  EXPECT_EQ(d.clipboard(), u"Z");
  EXPECT_EQ(d.writes(), 0u);
  EXPECT_TRUE(d.sent().empty());
}

// A password's countdown runs as a copy's does (it keeps older datagrams out), but a change that
// comes during it and that the change step judged no copy does not go out by it: here the
// manager's restore of the text received last, once the password manager cleared the clipboard.
TEST_F(SyncRulesTest, ACountdownDoesNotSendAChangeJudgedNoCopyThatCameDuringIt) {
  FakeDesktop d;
  d.RestoringManagerStarts(100, /*honoursMarks=*/true);
  d.Start();
  d.RunFor(1000);
  d.Receive("42:empfangen");
  d.RunFor(5000);  // past the echo moment
  const std::size_t sentBefore = d.sent().size();
  d.CopySecret(u"hunter2");
  d.RunFor(50);
  d.OwnerQuits();
  d.RunFor(5000);
  EXPECT_EQ(d.clipboard(), u"empfangen");
  EXPECT_EQ(d.sent().size(), sentBefore);
}

// A read that did not deliver sends nothing: an error the user sees, or, where an empty
// transfer cannot be told from a failed one, nothing at all. The next copy goes out as usual.
TEST_F(SyncRulesTest, AReadThatDidNotDeliverSendsNothing) {
  StartQuietly();
  desktop.readFailure = FakeDesktop::ReadFailure::kCannotRead;
  desktop.CopyText(u"hängt");
  EXPECT_THROW(desktop.RunFor(1000), EClipboardException);
  desktop.readFailure = FakeDesktop::ReadFailure::kUndelivered;
  desktop.CopyText(u"leer übertragen");
  desktop.RunFor(1000);
  EXPECT_TRUE(desktop.sent().empty());
  EXPECT_EQ(desktop.rules.lastSendId(), 0u);

  desktop.readFailure = FakeDesktop::ReadFailure::kNone;
  desktop.CopyText(u"danach");
  desktop.RunFor(1000);
  EXPECT_EQ(desktop.sent().size(), 1u);
}

// The countdown judges the change reported last, as it was captured, and never asks the clipboard
// again: a copy whose text could not be had shows its error when the countdown ends, however the
// clipboard fares by then. Such a copy, and one too long for a datagram, is the user's all the
// same: the datagram that came right after it, older, is passed over.
TEST_F(SyncRulesTest, TheCountdownJudgesTheChangeReportedLastAsItWasCaptured) {
  using Read = FakeDesktop::ReadFailure;
  enum class Shown { kNothing, kClipboardError, kTooBig };
  struct Copy {
    std::u16string text;
    Read capture;
  };
  const std::u16string tooLong(kMaxTextSize + 1, u'x');
  const struct {
    const char* name;
    std::vector<Copy> copies;  // 50 ms apart, within one countdown
    Read clipboardAtTheEnd;    // how a read of the clipboard would fare when the countdown ends
    Shown shown;
    std::optional<std::u16string> clipboard;  // at the end
    std::optional<std::u16string> sent;
  } cases[] = {
      {"its text could not be had",
       {{u"hängt", Read::kCannotRead}},
       Read::kCannotRead,
       Shown::kClipboardError,
       u"hängt",
       std::nullopt},
      {"its text could not be had, the clipboard answers again by the countdown's end",
       {{u"hängt", Read::kCannotRead}},
       Read::kNone,
       Shown::kClipboardError,
       u"hängt",
       std::nullopt},
      {"the one reported last could not be had",
       {{u"erster", Read::kNone}, {u"hängt", Read::kCannotRead}},
       Read::kNone,
       Shown::kClipboardError,
       u"hängt",
       std::nullopt},
      {"too long for a datagram",
       {{tooLong, Read::kNone}},
       Read::kNone,
       Shown::kTooBig,
       tooLong,
       std::nullopt},
      {"had whole, the clipboard stops answering before the countdown's end",
       {{u"eigener", Read::kNone}},
       Read::kCannotRead,
       Shown::kNothing,
       u"eigener",
       u"eigener"},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.Start();
    d.RunFor(1000);
    const std::uint32_t countdownEnds = d.now() + kSettleMs;
    for (const Copy& copy : c.copies) {
      d.readFailure = copy.capture;
      d.CopyText(copy.text);
      d.RunFor(50);
    }
    d.readFailure = c.clipboardAtTheEnd;
    d.Receive("77:X");
    Shown shown = Shown::kNothing;
    try {
      d.RunFor(1000);
    } catch (const EClipboardException&) {
      shown = Shown::kClipboardError;
    } catch (const EPackageTooBig&) {
      shown = Shown::kTooBig;
    }
    EXPECT_EQ(shown, c.shown) << c.name;
    if (shown != Shown::kNothing) {
      EXPECT_EQ(d.now(), countdownEnds) << c.name << ": not at the countdown's end";
    }
    d.readFailure = Read::kNone;
    EXPECT_NO_THROW(d.RunFor(1000)) << c.name << ": shown once";
    d.Receive("77:X");  // a repeat
    d.RunFor(5000);
    EXPECT_EQ(d.clipboard(), c.clipboard) << c.name;
    ASSERT_EQ(d.sent().size(), c.sent ? 1u : 0u) << c.name;
    if (c.sent) {
      EXPECT_EQ(DecodeDatagram(d.sent()[0].payload)->text, *c.sent) << c.name;
    }
  }
}

// Every instance receives into 8192 bytes; a longer datagram would reach nobody, so the user
// is told instead. UTF-8 counts: an umlaut takes two bytes.
TEST_F(SyncRulesTest, ADatagramNoInstanceCanReceiveIsRefusedBeforeSending) {
  // Copied at 1000 ms, sent at 1300 ms with the ID 2300: "2300:" takes five bytes.
  const std::u16string fits = std::u16string(4093, u'ä') + u"x";  // 8187 bytes
  const std::u16string tooBig(4094, u'ä');                        // 8188 bytes
  for (const bool refused : {false, true}) {
    FakeDesktop d;
    d.Start();
    d.RunFor(1000);
    d.CopyText(refused ? tooBig : fits);
    if (refused) {
      try {
        d.RunFor(1000);
        ADD_FAILURE() << "no error";
      } catch (const EPackageTooBig& error) {
        EXPECT_STREQ(error.what(), "Package zu groß.");
      }
      EXPECT_NO_THROW(d.RunFor(5000)) << "refused once only";
      EXPECT_TRUE(d.sends().empty());
      EXPECT_EQ(d.rules.lastSendId(), 0u);
    } else {
      d.RunFor(1000);
      ASSERT_EQ(d.sent().size(), 1u);
      EXPECT_EQ(d.sent()[0].payload.size(), 8192u);
    }
  }
}

// Broadcasts are lost now and then on Wi-Fi: each copy goes out four times, the same bytes (one
// ID), spread over less than 2 s; the repeats leave the rest of the rules as they were.
TEST_F(SyncRulesTest, EachCopyGoesOutFourTimesWithinTwoSeconds) {
  StartQuietly();
  desktop.CopyText(u"über Funk");
  desktop.RunFor(5000);
  ASSERT_EQ(desktop.sent().size(), 1u);
  const FakeDesktop::Sent first = desktop.sent()[0];
  ASSERT_EQ(desktop.sends().size(), 4u);
  std::uint32_t previous = first.at;
  for (const auto& send : desktop.sends()) {
    EXPECT_EQ(send.payload, first.payload);
    EXPECT_GE(send.at, previous);
    previous = send.at;
  }
  EXPECT_LT(desktop.sends().back().at - first.at, 2000u);
  EXPECT_GT(desktop.sends().back().at - desktop.sends()[1].at, 1000u) << "not spread";
}

// A repeat that the main thread could not send in time (it was busy, or waited for an owner that
// did not answer) is dropped: a host that missed the first sends may hold a newer text by then.
TEST_F(SyncRulesTest, ARepeatHeldBackPastTwoSecondsIsDropped) {
  StartQuietly();
  desktop.CopyText(u"über Funk");
  desktop.RunFor(kSettleMs + 500);  // the first send and two repeats
  ASSERT_EQ(desktop.sends().size(), 3u);
  desktop.Hold();
  desktop.RunFor(2000);
  desktop.Release();
  desktop.RunFor(3000);
  EXPECT_EQ(desktop.sends().size(), 3u);
}

// A late repeat of X must not put X back where a newer text Y already stands. The sender drops
// X's repeats as soon as Y goes over the network here; the receivers, which may have missed X's
// first sends, then never see X after Y.
TEST_F(SyncRulesTest, ARepeatNeverBringsBackAnOlderText) {
  enum class Newer { kCopiedHere, kApplied, kAppliedButNotWritten };
  const struct {
    const char* name;
    Newer newer;
    std::uint32_t after;  // ms after X's first send
  } cases[] = {
      {"the user copies Y here", Newer::kCopiedHere, 10},
      {"Y arrives before the first repeat", Newer::kApplied, 10},
      {"Y arrives before the last repeat", Newer::kApplied, 1000},
      {"Y arrives but the clipboard is busy", Newer::kAppliedButNotWritten, 10},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.Start();
    d.RunFor(1000);
    d.CopyText(u"X");
    d.RunFor(300);  // the countdown
    ASSERT_EQ(d.sends().size(), 1u) << c.name;
    const std::string x = d.sends()[0].payload;
    d.RunFor(c.after);
    switch (c.newer) {
      case Newer::kCopiedHere:
        d.CopyText(u"Y");
        d.RunFor(300);
        ASSERT_EQ(d.sent().size(), 2u) << c.name;
        break;
      case Newer::kApplied:
        d.Receive("77:Y");
        break;
      case Newer::kAppliedButNotWritten:
        d.writeFailure = FakeDesktop::WriteFailure::kCannotOpen;
        d.Receive("77:Y");  // it waits for the clipboard
        d.writeFailure = FakeDesktop::WriteFailure::kNone;
        break;
    }
    const std::uint32_t newerAt = d.now();
    d.RunFor(5000);
    for (const auto& send : d.sends()) {
      if (send.at > newerAt) {
        EXPECT_NE(send.payload, x) << c.name << ": X again at " << send.at;
      }
    }
    // Our own late repeat of X, heard after Y went out, is ours still.
    const std::optional<std::u16string> before = d.clipboard();
    d.Receive(x);
    EXPECT_EQ(d.clipboard(), before) << c.name;
  }
}

// Runs the desktop for `ms` the way the message loop does when a handler fails: the error is
// shown in a box and the loop goes on. Returns how many boxes that made.
int BoxesWhileRunning(FakeDesktop& d, std::uint32_t ms) {
  const std::uint32_t until = d.now() + ms;
  for (int boxes = 0;; ++boxes) {
    try {
      d.RunUntil(until);
      return boxes;
    } catch (const Error&) {
    }
  }
}

// The network starts refusing sends after a copy went out: its repeats stop without a box, and
// a copy made then shows its one box, also when the last repeat of the copy before falls in its
// countdown or just before it. Once the network lets sends through, the next copy goes out.
TEST_F(SyncRulesTest, ARefusedSendShowsOneBoxAndAFailedRepeatNone) {
  const struct {
    const char* name;
    std::uint32_t refusedFrom;                 // ms after the first copy's send
    std::optional<std::uint32_t> copiedAgain;  // the user's next copy, ms after that send
  } cases[] = {
      {"refused from the first repeat on, nothing copied", 20, std::nullopt},
      {"refused before the last repeat, nothing copied", 1000, std::nullopt},
      {"copied again before the last repeat, which falls in the countdown", 1000, 1300},
      {"copied again just after the last repeat failed", 1000, 1600},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.Start();
    d.RunFor(1000);
    d.CopyText(u"eins");
    d.RunFor(300);
    ASSERT_EQ(d.sends().size(), 1u) << c.name;
    d.RunFor(c.refusedFrom);
    const std::size_t sendsBefore = d.sends().size();
    d.broadcastFails = true;
    int boxes = 0;
    if (c.copiedAgain) {
      boxes += BoxesWhileRunning(d, *c.copiedAgain - c.refusedFrom);
      d.CopyText(u"zwei");
    }
    boxes += BoxesWhileRunning(d, 5000);
    EXPECT_EQ(boxes, c.copiedAgain ? 1 : 0) << c.name;
    EXPECT_EQ(d.sends().size(), sendsBefore) << c.name << ": nothing went out meanwhile";

    d.broadcastFails = false;
    d.CopyText(u"drei");
    EXPECT_EQ(BoxesWhileRunning(d, 5000), 0) << c.name;
    EXPECT_EQ(d.sends().size(), sendsBefore + 4) << c.name << ": the next copy and its repeats";
  }
}

// The desktop tells each report of our own write apart, so no flag has to pair reports with
// writes: two writes before either report comes back are two reports kept back, and a copy that
// was still being captured when a received text was written, handed over after the write, is a
// copy: it leaves the write's flag alone, and the write's own report still stays here.
TEST_F(SyncRulesTest, OurOwnWritesAreToldApartHoweverTheirReportsInterleave) {
  enum class First { kNothing, kReceived, kCopied };
  const struct {
    const char* name;
    std::uint32_t reportsLate;  // reports reach the rules this long after their changes
    First first;                // 10 ms before the received text "X"
    bool flagAfterTheFirstReport;
    std::size_t copiesCounted;
  } cases[] = {
      {"one write, reported inside it", 0, First::kNothing, false, 0},
      {"two writes, reported inside each", 0, First::kReceived, false, 0},
      {"two writes before either report", 600, First::kReceived, false, 0},
      {"a copy handed over after the write", 600, First::kCopied, true, 1},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.Start();
    d.RunFor(1000);
    d.SlowViewerJoins(c.reportsLate);
    if (c.first == First::kReceived) d.Receive("41:W");
    if (c.first == First::kCopied) d.CopyText(u"Y");
    if (c.first != First::kNothing) d.RunFor(10);
    d.Receive("42:X");
    EXPECT_EQ(d.clipboard(), u"X") << c.name;
    if (c.first == First::kNothing) {
      EXPECT_EQ(d.rules.ignoringClipboardChange(), c.flagAfterTheFirstReport) << c.name;
    } else {
      d.RunFor(c.reportsLate - 10);  // the first report is handled, the second not yet
      EXPECT_EQ(d.rules.ignoringClipboardChange(), c.flagAfterTheFirstReport) << c.name;
    }
    d.RunFor(5000);
    EXPECT_EQ(d.copiesCounted(), c.copiesCounted) << c.name;
    EXPECT_TRUE(d.sent().empty()) << c.name;
    EXPECT_FALSE(d.rules.ignoringClipboardChange()) << c.name;

    d.CopyText(u"eigener");
    d.RunFor(5000);
    ASSERT_EQ(d.sent().size(), 1u) << c.name << ": the next copy";
    EXPECT_EQ(DecodeDatagram(d.sent()[0].payload)->text, u"eigener") << c.name;
  }
}

// A manager sets a received text again 2.8 s after it was written. The echo is judged by when
// that copy happened, as the desktop dates it, not by when the rules get to it: a main thread
// busy until 4 s after the write does not turn it into a copy of the user's. Where the desktop
// tells no time, the change is dated when it is handled.
TEST_F(SyncRulesTest, TheEchoIsJudgedByWhenTheChangeHappened) {
  const struct {
    const char* name;
    std::uint32_t managerDelay;  // after the write
    std::uint32_t busyUntil;     // the main thread, from 2.7 s after the write on; 0: not busy
    bool tellsTimes;
    bool sent;
  } cases[] = {
      {"2.8 s late", 2800, 0, true, false},
      {"2.8 s late, handed over 4 s after the write", 2800, 4000, true, false},
      {"2.8 s late, handed over 4 s after it happened", 2800, 6800, true, false},
      {"3.2 s late: past the echo's limit", 3200, 0, true, true},
      {"2.8 s late, handed over 4 s after the write, on a desktop that tells no time", 2800, 4000,
       false, true},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.tellsTimes = c.tellsTimes;
    d.Start();
    d.RunFor(1000);
    d.ManagerStarts(c.managerDelay);
    d.Receive("42:empfangen");
    if (c.busyUntil) {
      d.RunFor(2700);
      d.Hold();
      d.RunFor(c.busyUntil - 2700);
      EXPECT_EQ(d.copiesCounted(), 0u) << c.name << ": handed over already";
      d.Release();
    }
    d.RunFor(10000);
    ASSERT_EQ(d.sent().size(), c.sent ? 1u : 0u) << c.name;
    if (c.sent) {
      EXPECT_EQ(DecodeDatagram(d.sent()[0].payload)->text, u"empfangen") << c.name;
    }
    EXPECT_EQ(d.copiesCounted(), 1u) << c.name << ": the manager's copy was not judged";
  }
}

// A received text that the clipboard holds already, as the change reported last tells, is taken
// as received and not written again. Contents without a text that could be had do not hold it,
// not even the empty text: an emptied clipboard, one whose owner is gone, an image, a copy whose
// text could not be had.
TEST_F(SyncRulesTest, AReceivedTextTheClipboardHoldsAlreadyIsNotWrittenAgain) {
  enum class Latest { kCopy, kStanding, kOurWrite, kOwnerLost, kEmptied, kImage, kFailed };
  const struct {
    const char* name;
    Latest latest;
    const char* received;
    bool written;
  } cases[] = {
      {"a copy of it", Latest::kCopy, "77:X", false},
      {"the clipboard as it stood at the start", Latest::kStanding, "77:X", false},
      {"our write of it", Latest::kOurWrite, "77:X", false},
      {"its owner gone", Latest::kOwnerLost, "77:", true},
      {"emptied, on a desktop that tells no owner", Latest::kEmptied, "77:", true},
      {"an image", Latest::kImage, "77:", true},
      {"a copy whose text could not be had", Latest::kFailed, "77:", true},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.tellsTimes = c.latest != Latest::kEmptied;
    if (c.latest == Latest::kStanding) d.TextBeforeStart(u"X");
    d.Start();
    d.RunFor(1000);
    switch (c.latest) {
      case Latest::kCopy:
        d.CopyText(u"X");
        break;
      case Latest::kStanding:
        break;
      case Latest::kOurWrite:
        d.Receive("76:X");
        break;
      case Latest::kOwnerLost:
      case Latest::kEmptied:
        d.CopyText(u"X");
        d.RunFor(1000);
        d.OwnerQuits();
        break;
      case Latest::kImage:
        d.CopyImage();
        break;
      case Latest::kFailed:
        d.readFailure = FakeDesktop::ReadFailure::kCannotRead;
        d.CopyText(u"hängt");
        break;
    }
    BoxesWhileRunning(d, 1000);
    d.readFailure = FakeDesktop::ReadFailure::kNone;
    const std::size_t sentBefore = d.sent().size();
    const std::size_t writesBefore = d.writes();
    d.Receive(c.received);
    EXPECT_EQ(d.writes() - writesBefore, c.written ? 1u : 0u) << c.name;
    EXPECT_EQ(d.rules.lastReceivedId(), 77u) << c.name;
    EXPECT_EQ(d.clipboard(), DecodeDatagram(c.received)->text) << c.name;
    d.Receive(c.received);                         // a repeat
    d.CopyText(DecodeDatagram(c.received)->text);  // a manager's echo, by when it happened
    EXPECT_EQ(BoxesWhileRunning(d, 5000), 0) << c.name;
    EXPECT_EQ(d.writes() - writesBefore, c.written ? 1u : 0u) << c.name;
    EXPECT_EQ(d.sent().size(), sentBefore) << c.name;
  }
}

// A copy of a text dated before that text went over the network, but handed over after it (a
// capture that waits for the owner's answer, a viewer ahead), is of that text all the same: a
// manager's takeover of the user's copy during its countdown does not go out again under an ID
// of its own. Limit: kEchoMs before the send as after it.
TEST_F(SyncRulesTest, ACopyDatedBeforeItsTextWentOverTheNetworkIsAnEcho) {
  const struct {
    const char* name;
    std::uint32_t reportsLate;  // reports reach the rules this long after their changes
    bool received;              // the text came from the network; else the user copied it
    std::uint32_t managerDelay;
    std::size_t ids;
  } cases[] = {
      {"the user's copy, the manager's handed over before the send", 0, false, 250, 1},
      {"the user's copy, the manager's handed over after the send", 600, false, 400, 1},
      {"the user's copy, the manager's handed over a second after the send", 1200, false, 800, 1},
      {"a received text, the manager's handed over after the write", 600, true, 0, 0},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.Start();
    d.RunFor(1000);
    d.SlowViewerJoins(c.reportsLate);
    d.ManagerStarts(c.managerDelay);
    if (c.received) {
      d.Receive("42:der Text");
    } else {
      d.CopyText(u"der Text");
    }
    d.RunFor(10000);
    EXPECT_EQ(d.sent().size(), c.ids) << c.name;
    for (const auto& sent : d.sent()) {
      EXPECT_EQ(DecodeDatagram(sent.payload)->text, u"der Text") << c.name;
    }
  }
}

// Until the report of our own write comes back, the change reported last is older than what the
// clipboard holds: the text written. A received text is judged against that one: the user's
// older copy, received again under a new ID while a write's report is still out, is written over
// the received text that stands there, and the text written is not written twice.
TEST_F(SyncRulesTest, UntilItsReportIsBackTheClipboardHoldsTheTextWritten) {
  const struct {
    const char* name;
    std::uint32_t reportsLate;  // reports reach the rules this long after their changes
    const char* second;         // received 100 ms after "50:B"
    bool firstEmptiesOnly;      // the first write emptied the clipboard, but stored nothing
    std::u16string landed;
    std::size_t writes;
  } cases[] = {
      {"the user's copy again, the write reported inside it", 0, "51:A", false, u"A", 2},
      {"the user's copy again, the write's report still out", 600, "51:A", false, u"A", 2},
      {"the text written again, the write's report still out", 600, "51:B", false, u"B", 1},
      {"the user's copy again after a write that emptied the clipboard", 600, "51:A", true, u"A",
       1},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.Start();
    d.RunFor(1000);
    d.CopyText(u"A");
    d.RunFor(1000);
    ASSERT_EQ(d.sent().size(), 1u) << c.name;
    d.SlowViewerJoins(c.reportsLate);
    if (c.firstEmptiesOnly) {
      d.writeFailure = FakeDesktop::WriteFailure::kCannotStore;
      EXPECT_THROW(d.Receive("50:B"), EOutOfResources) << c.name;
      d.writeFailure = FakeDesktop::WriteFailure::kNone;
    } else {
      d.Receive("50:B");
    }
    d.RunFor(100);
    d.Receive(c.second);
    d.RunFor(5000);
    EXPECT_EQ(d.clipboard(), c.landed) << c.name;
    EXPECT_EQ(d.writes(), c.writes) << c.name;
    EXPECT_EQ(d.rules.lastReceivedId(), 51u) << c.name;
    EXPECT_EQ(d.sent().size(), 1u) << c.name;
  }
}

// A received text written during the start-up's countdown, whose report comes after the
// countdown's end (a viewer ahead, a report that comes back through the desktop): the clipboard
// holds the received text, not the one that stood there when watching began. Sent, that older
// text would replace the received one on every host.
TEST_F(SyncRulesTest, TheStartUpsCountdownBeforeOurWritesReportSendsNothing) {
  for (const std::uint32_t reportsLate : {0u, 600u}) {
    FakeDesktop d;
    d.TextBeforeStart(u"schon da");
    d.Start();
    d.SlowViewerJoins(reportsLate);
    d.RunFor(100);
    d.Receive("42:X");
    d.RunFor(5000);
    EXPECT_EQ(d.clipboard(), u"X") << "reported " << reportsLate << " ms late";
    EXPECT_TRUE(d.sent().empty()) << "reported " << reportsLate << " ms late";
    EXPECT_EQ(d.copiesCounted(), 0u) << "reported " << reportsLate << " ms late";
  }
}

// A desktop that reports our write as a copy: the next change's report tells that the write's
// report is not coming, and copies go out again.
TEST_F(SyncRulesTest, AWriteReportedAsACopyDoesNotKeepTheNextCopiesBack) {
  StartQuietly();
  desktop.ownWritesAsCopies = true;
  desktop.Receive("42:X");
  desktop.RunFor(1000);
  EXPECT_TRUE(desktop.sent().empty()) << "an echo";
  desktop.CopyText(u"eigener");
  desktop.RunFor(1000);
  ASSERT_EQ(desktop.sent().size(), 1u);
  EXPECT_EQ(DecodeDatagram(desktop.sent()[0].payload)->text, u"eigener");
  desktop.Receive("43:eigener");
  EXPECT_EQ(desktop.writes(), 1u) << "the clipboard holds it";
}

}  // namespace
}  // namespace tavelin
