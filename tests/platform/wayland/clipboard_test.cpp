// The Wayland clipboard against a real compositor: run by with_sway.sh inside a headless Sway,
// with wl-copy and wl-paste as other programs on the session and ForeignClient where a test
// needs a source that wl-copy cannot play. The sync rules run on top, as in the program.
#include "platform/wayland/clipboard.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "foreign_client.hpp"
#include "sync/datagram.hpp"
#include "sync/error.hpp"
#include "sync/sync_operations.hpp"
#include "sync/sync_rules.hpp"
#include "sync/utf.hpp"

namespace tavelin::wayland {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOwnMarkType = "application/x-tavelin-source";
// Umlauts, an emoji, CR LF and colons: what must arrive byte for byte.
const std::string kTricky = "Grüße: 😀\r\nzweite:Zeile";

// Runs a shell command with `input` on its stdin; its stdout.
std::string Shell(const std::string& command, const std::string& input = {}) {
  FILE* pipe = popen(command.c_str(), input.empty() ? "r" : "w");
  if (pipe == nullptr) return {};
  std::string output;
  if (input.empty()) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  } else {
    fwrite(input.data(), 1, input.size(), pipe);
  }
  pclose(pipe);
  return output;
}

// wl-copy leaves a process behind that serves the text until it is replaced; its output must
// not hold the test's.
void WlCopy(const std::string& text, const std::string& options = {}) {
  Shell("wl-copy " + options + " >/dev/null 2>&1", text);
}

// The tick count's clock, as the clipboard dates its changes.
std::uint32_t Now() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// The program's side: the sync rules on the Wayland clipboard, the rest recorded.
class Desktop : public SyncOperations {
 public:
  Desktop() : clipboard_(Clipboard::Connect([this] { lost = true; })) {
    if (clipboard_ == nullptr) return;
    rules.IgnoreNextClipboardChange();  // the clipboard as it stands, which Watch reports first
    clipboard_->Watch([this](const ClipboardChange& change) {
      ++notifications;
      changes.push_back(change);
      // On the fixture's clock, which PassTime moves on.
      ClipboardChange shifted = change;
      shifted.at += shift_;
      if (shifted.emptiedAt) *shifted.emptiedAt += shift_;
      rules.ClipboardChanged(shifted);
    });
  }

  Clipboard& clipboard() { return *clipboard_; }
  bool connected() const { return clipboard_ != nullptr; }

  // Handles what the compositor sent until `done` holds; false after `timeout`.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{clipboard_->Fd(), POLLIN, 0};
      poll(&p, 1, 10);
      clipboard_->Dispatch();
    }
    return true;
  }

  // Another program copies a text only this call uses, and the clipboard is pumped until it has
  // arrived: everything announced before it has been handled by then. Gives the number of
  // change notifications since `notifications` stood at `since`, the sentinel's not counted.
  int NotificationsSince(int since, ForeignClient& other) {
    const int before = notifications;
    const std::string sentinel = "sentinel " + std::to_string(++sentinels_);
    other.CopyText(sentinel);
    EXPECT_TRUE(PumpUntil([&] { return notifications > before && Text() == sentinel; }));
    return notifications - since - 1;
  }

  // wl-paste, answered by pumping while it runs (Tavelin serves its own text).
  std::string PasteWhilePumping() {
    auto paste = std::async(std::launch::async, [] { return Shell("wl-paste -n 2>/dev/null"); });
    PumpUntil([&] { return paste.wait_for(0s) == std::future_status::ready; });
    return paste.get();
  }

  // What the change reported last held, as UTF-8; "(secret)" when marked so, "(none)" when no
  // text could be had, "(failed)" when it could not be read, "(emptied)" for the selection
  // emptied.
  std::string Text() const {
    if (changes.empty()) return "(no change)";
    const ClipboardChange& change = changes.back();
    if (change.kind == ClipboardChange::Kind::kOwnerLost) return "(emptied)";
    switch (change.contents) {
      case ClipboardChange::Contents::kText:
        return change.secret ? "(secret)" : Utf16ToUtf8(change.text);
      case ClipboardChange::Contents::kNoText:
        return change.secret ? "(secret, no text)" : "(none)";
      case ClipboardChange::Contents::kGone:
        return "(gone)";
      case ClipboardChange::Contents::kFailed:
        return "(failed)";
    }
    return "";
  }

  // The tick count moves on by `ms`, as if the program had been idle that long.
  void PassTime(std::uint32_t ms) { shift_ += ms; }

  void Receive(std::uint32_t id, const std::string& utf8) {
    rules.UDPServerUDPRead(std::to_string(id) + ":" + utf8);
  }

  // SyncOperations
  void WriteClipboardText(std::u16string_view text) override { clipboard_->WriteText(text); }
  std::uint32_t TickCount() override { return Now() + shift_; }
  void PostClipboardTextChanged() override { ++posts; }
  void SetTimerEnabled(bool enabled) override { timerEnabled = enabled; }
  void SetRetryTimerEnabled(bool enabled) override { retryTimerEnabled = enabled; }
  void StartRepeatTimer(std::uint32_t) override {}  // the copies' repeats are not looked at here
  void StopRepeatTimer() override {}
  void Broadcast(std::string_view datagram) override { sent.emplace_back(datagram); }

  std::unique_ptr<Clipboard> clipboard_;
  SyncRules rules{*this};
  int notifications = 0;
  std::vector<ClipboardChange> changes;  // as the clipboard reported them
  int posts = 0;
  bool timerEnabled = false;
  bool retryTimerEnabled = false;
  bool lost = false;
  std::vector<std::string> sent;

 private:
  std::uint32_t shift_ = 0;
  int sentinels_ = 0;
};

class WaylandClipboard : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) GTEST_SKIP() << "run inside with_sway.sh";
    ASSERT_TRUE(desktop.connected()) << "no data-control on this compositor";
  }

  Desktop desktop;
  ForeignClient other;
};

// Watching begins with the clipboard as it stands, once what its source gave is there; the
// rules' flag consumes that report.
TEST_F(WaylandClipboard, WatchingReportsTheClipboardAsItStandsFirst) {
  other.Copy({{"text/plain;charset=utf-8", "steht da"}, {"image/png", "\x89PNG"}});
  Desktop watching;
  ASSERT_TRUE(watching.PumpUntil([&] { return watching.notifications > 0; }));
  EXPECT_EQ(watching.NotificationsSince(0, other), 1);
  const ClipboardChange& standing = watching.changes.front();
  EXPECT_EQ(standing.kind, ClipboardChange::Kind::kStanding);
  EXPECT_EQ(standing.contents, ClipboardChange::Contents::kText);
  EXPECT_EQ(standing.text, u"steht da");
  EXPECT_EQ(watching.posts, 1) << "only the sentinel ran the change step";
}

TEST_F(WaylandClipboard, ACopyIsOneChangeAndGoesOutByteForByte) {
  const int since = desktop.notifications;
  WlCopy(kTricky);
  ASSERT_TRUE(desktop.PumpUntil([&] { return desktop.posts == 1; }));
  desktop.rules.WMClipboardTextChanged();
  desktop.rules.TimerTimer();
  ASSERT_EQ(desktop.sent.size(), 1u);
  EXPECT_EQ(desktop.sent[0].substr(desktop.sent[0].find(':') + 1), kTricky);
  EXPECT_EQ(desktop.NotificationsSince(since, other), 1) << "one copy, one notification";
}

TEST_F(WaylandClipboard, AReceivedTextLandsExactlyAndIsNotSentBack) {
  const int since = desktop.notifications;
  desktop.Receive(7, kTricky);
  EXPECT_EQ(desktop.PasteWhilePumping(), kTricky);
  ASSERT_TRUE(desktop.PumpUntil([&] { return desktop.notifications > since; }));
  EXPECT_EQ(desktop.changes.back().kind, ClipboardChange::Kind::kOurWrite);
  EXPECT_EQ(desktop.Text(), kTricky);
  EXPECT_EQ(desktop.NotificationsSince(since, other), 1) << "the write's own notification";
  EXPECT_EQ(desktop.posts, 1) << "only the sentinel ran the change step";
}

// The crux: our write comes back asynchronously. A copy made right after it must still be a
// change, and our write must never be.
TEST_F(WaylandClipboard, ACopyRightAfterOurWriteIsAChangeAndOurWriteIsNot) {
  for (std::uint32_t round = 1; round <= 20; ++round) {
    const int posts = desktop.posts;
    desktop.Receive(round, "received " + std::to_string(round));
    // The compositor has taken our write before the other program copies, and we have not
    // looked at its announcement yet: both wait in our connection, ours first.
    ASSERT_TRUE(other.WaitForSelectionOffering(kOwnMarkType, 10s));
    const std::string copied = "copied " + std::to_string(round);
    other.CopyText(copied);
    ASSERT_TRUE(desktop.PumpUntil([&] { return desktop.posts > posts; })) << round;
    EXPECT_EQ(desktop.posts, posts + 1) << round;
    EXPECT_FALSE(desktop.rules.ignoringClipboardChange()) << round;
    EXPECT_EQ(desktop.Text(), copied) << round;
    // Its countdown ends before the next round: a datagram during it would wait for it.
    desktop.rules.WMClipboardTextChanged();
    desktop.rules.TimerTimer();
  }
  EXPECT_EQ(desktop.NotificationsSince(desktop.notifications, other), 0);
}

// A copy announced just before our write came back was replaced by it. Its announcement may
// run the change step: the settle timer then finds our write, which is not sent again, and it
// is read without asking ourselves through a pipe (that would wait on the thread that answers).
TEST_F(WaylandClipboard, ACopyReplacedByOurWriteBeforeWeSawItIsNotSent) {
  for (std::uint32_t round = 1; round <= 20; ++round) {
    other.CopyText("replaced " + std::to_string(round));  // announced, not yet looked at
    const std::string received = "received " + std::to_string(round);
    desktop.Receive(round, received);
    EXPECT_EQ(desktop.PasteWhilePumping(), received) << round;
    EXPECT_EQ(desktop.Text(), received) << round;
    desktop.rules.TimerTimer();
    EXPECT_TRUE(desktop.sent.empty()) << round;
    EXPECT_FALSE(desktop.rules.ignoringClipboardChange()) << round;
  }
}

TEST_F(WaylandClipboard, DatagramsInQuickSuccessionLeaveTheLastTextAndSendNothing) {
  desktop.Receive(11, "first");
  desktop.Receive(12, "second");
  desktop.Receive(13, "third");
  desktop.rules.TimerTimer();  // before the compositor has announced any of them
  EXPECT_EQ(desktop.PasteWhilePumping(), "third");
  desktop.rules.TimerTimer();
  EXPECT_TRUE(desktop.sent.empty());
  EXPECT_FALSE(desktop.rules.ignoringClipboardChange());
  EXPECT_FALSE(desktop.retryTimerEnabled) << "nothing holds a Wayland clipboard: no text waits";
}

TEST_F(WaylandClipboard, EveryCopyOfABurstIsAChange) {
  const int since = desktop.notifications;
  for (int i = 0; i < 5; ++i) other.CopyText("burst " + std::to_string(i));
  EXPECT_EQ(desktop.NotificationsSince(since, other), 5);
}

// An empty transfer cannot be told from a source that gave up: nothing to send.
TEST_F(WaylandClipboard, WhatIsNotTextIsNoneAndWhatIsMarkedSecretIsReadAsSecret) {
  struct Case {
    const char* what;
    ForeignClient::Types types;
    std::string read;
  };
  const Case cases[] = {
      {"an image", {{"image/png", "\x89PNG\r\n"}}, "(none)"},
      {"an image marked secret",
       {{"image/png", "\x89PNG\r\n"}, {"x-kde-passwordManagerHint", "secret"}},
       "(none)"},
      {"a password",
       {{"text/plain;charset=utf-8", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}},
       "(secret)"},
      {"a hint listed without a value, as a source gone gives it",
       {{"text/plain;charset=utf-8", "hunter2"}, {"x-kde-passwordManagerHint", ""}},
       "(secret)"},
      {"a password whose text is empty",
       {{"text/plain;charset=utf-8", ""}, {"x-kde-passwordManagerHint", "secret"}},
       "(secret, no text)"},
      {"a hint that is not secret",
       {{"text/plain;charset=utf-8", "plain"}, {"x-kde-passwordManagerHint", "public"}},
       "plain"},
      {"X11 text", {{"UTF8_STRING", "from X"}}, "from X"},
      {"a NUL ends the text", {{"text/plain", std::string("before\0after", 12)}}, "before"},
      {"text offered, nothing transferred", {{"text/plain;charset=utf-8", ""}}, "(none)"},
  };
  for (const Case& c : cases) {
    const int before = desktop.notifications;
    other.Copy(c.types);
    ASSERT_TRUE(desktop.PumpUntil([&] { return desktop.notifications > before; })) << c.what;
    EXPECT_EQ(desktop.changes.back().kind, ClipboardChange::Kind::kCopy) << c.what;
    EXPECT_EQ(desktop.Text(), c.read) << c.what;
  }
}

// A secret must not go out, whatever the timer finds: not with its hint, and not when a
// clipboard manager sets it again without the hint before the countdown ends.
TEST_F(WaylandClipboard, ASecretIsNotSent) {
  int before = desktop.notifications;
  other.Copy({{"text/plain;charset=utf-8", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
  ASSERT_TRUE(desktop.PumpUntil([&] { return desktop.notifications > before; }));
  desktop.rules.TimerTimer();
  before = desktop.notifications;
  other.CopyText("hunter2");
  ASSERT_TRUE(desktop.PumpUntil([&] { return desktop.notifications > before; }));
  desktop.rules.TimerTimer();
  EXPECT_TRUE(desktop.sent.empty());
}

// A clipboard manager takes a password over at once, and both changes wait in our connection
// when we look. The first change is about the password's offer, not the manager's copy that
// holds the clipboard by then: asked of that, it would find no mark and let the copy go out.
TEST_F(WaylandClipboard, APasswordTakenOverBeforeWeLookedIsNotSent) {
  const int before = desktop.notifications;
  other.Copy({{"text/plain;charset=utf-8", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
  other.CopyText("hunter2");
  ASSERT_TRUE(desktop.PumpUntil([&] { return desktop.notifications >= before + 2; }));
  desktop.rules.TimerTimer();
  EXPECT_TRUE(desktop.sent.empty());
  EXPECT_EQ(desktop.NotificationsSince(before, other), 2);
}

// A clipboard manager puts a text back when the selection was emptied (its source withdrew, or
// a password manager cleared it): the text that went out last is no copy of the user's then. A
// new text copied after it goes out.
TEST_F(WaylandClipboard, TheLastTextPutBackAfterTheSelectionWasEmptiedIsNotACopy) {
  const auto copied = [&](const std::function<void()>& copy) {
    const int before = desktop.notifications;
    copy();
    return desktop.PumpUntil([&] { return desktop.notifications > before; });
  };
  ASSERT_TRUE(copied([&] { other.CopyText("der Text"); }));
  desktop.rules.TimerTimer();
  ASSERT_EQ(desktop.sent.size(), 1u);
  const int posts = desktop.posts;
  ASSERT_TRUE(copied([] { WlCopy("", "--clear"); }));
  ASSERT_TRUE(copied([&] { other.CopyText("der Text"); }));
  EXPECT_EQ(desktop.posts, posts);
  ASSERT_TRUE(copied([&] { other.CopyText("neu"); }));
  EXPECT_EQ(desktop.posts, posts + 1);
}

// On a busy machine the emptying and the manager's restore both wait in our connection when we
// look, past the echo moment. Each is a change of its own: the emptying is no copy, and the
// restore is the text that went out last.
TEST_F(WaylandClipboard, TheEmptyingAndTheRestoreSeenInOneLookAreNoCopy) {
  int before = desktop.notifications;
  other.CopyText("der Text");
  ASSERT_TRUE(desktop.PumpUntil([&] { return desktop.notifications > before; }));
  desktop.rules.TimerTimer();
  ASSERT_EQ(desktop.sent.size(), 1u);
  desktop.PassTime(5000);
  const int posts = desktop.posts;
  before = desktop.notifications;
  WlCopy("", "--clear");
  other.CopyText("der Text");
  ASSERT_TRUE(desktop.PumpUntil([&] { return desktop.notifications >= before + 2; }));
  EXPECT_EQ(desktop.posts, posts);
  if (desktop.posts > posts) desktop.rules.TimerTimer();  // the countdown that a post starts
  EXPECT_EQ(desktop.sent.size(), 1u);
  EXPECT_EQ(desktop.NotificationsSince(before, other), 2);
}

// A password is never measured, however long: it is remembered, not refused as too big (a
// report of its size would tell something of it).
TEST_F(WaylandClipboard, ALongPasswordIsASecretNotTooBig) {
  const std::string secret(kMaxTextSize + 1, 'g');
  const int before = desktop.notifications;
  other.Copy({{"text/plain;charset=utf-8", secret}, {"x-kde-passwordManagerHint", "secret"}});
  ASSERT_TRUE(desktop.PumpUntil([&] { return desktop.notifications > before; }));
  EXPECT_EQ(desktop.Text(), "(secret)");
  EXPECT_EQ(desktop.changes.back().text.size(), secret.size());
  EXPECT_NO_THROW(desktop.rules.TimerTimer());
  EXPECT_TRUE(desktop.sent.empty());
}

TEST_F(WaylandClipboard, ThePrimarySelectionIsNotWatched) {
  const int since = desktop.notifications;
  WlCopy("marked with the mouse", "--primary");
  EXPECT_EQ(desktop.NotificationsSince(since, other), 0);
}

// A source that never writes must not hold Tavelin: the read gives up with an error, and the
// next datagram is still applied.
TEST_F(WaylandClipboard, ASourceThatNeverAnswersDoesNotHoldTavelin) {
  const int before = desktop.notifications;
  other.Copy({{"text/plain;charset=utf-8", "never sent"}}, /*hang=*/true);
  ASSERT_TRUE(desktop.PumpUntil([&] { return desktop.notifications > before; }));
  const ClipboardChange& hung = desktop.changes.back();
  ASSERT_EQ(hung.contents, ClipboardChange::Contents::kFailed);
  ASSERT_TRUE(hung.error);
  try {
    std::rethrow_exception(hung.error);
  } catch (const EClipboardException& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Zwischenablage ")) << e.what();
    EXPECT_TRUE(std::string(e.what()).ends_with(" kann nicht geöffnet werden")) << e.what();
  }
  // Its change was counted as a copy: a datagram waits for that countdown, whose read fails as
  // above, and lands then.
  desktop.Receive(21, "after the hang");
  desktop.rules.WMClipboardTextChanged();
  EXPECT_THROW(desktop.rules.TimerTimer(), EClipboardException);
  EXPECT_EQ(desktop.PasteWhilePumping(), "after the hang");
}

// Beside the text a datagram holds at least one digit and the colon.
TEST_F(WaylandClipboard, ATextNoDatagramCanCarryIsTooBig) {
  for (const std::size_t size : {kMaxTextSize, kMaxTextSize + 1, std::size_t{2} << 20}) {
    const int before = desktop.notifications;
    other.CopyText(std::string(size, 'x'));
    ASSERT_TRUE(desktop.PumpUntil([&] { return desktop.notifications > before; }));
    if (size <= kMaxTextSize) {
      EXPECT_EQ(desktop.Text().size(), size);
    } else {
      const ClipboardChange& change = desktop.changes.back();
      ASSERT_EQ(change.contents, ClipboardChange::Contents::kFailed) << size;
      ASSERT_TRUE(change.error) << size;
      EXPECT_THROW(std::rethrow_exception(change.error), EPackageTooBig) << size;
    }
  }
}

// Run alone (it ends the compositor): Tavelin hears of it and stops using the clipboard.
TEST_F(WaylandClipboard, CompositorGone) {
  const char* sway = std::getenv("TAVELIN_TEST_SWAY_PID");
  ASSERT_NE(sway, nullptr);
  ASSERT_EQ(kill(std::atoi(sway), SIGTERM), 0);
  ASSERT_TRUE(desktop.PumpUntil([&] { return desktop.lost; }));
  EXPECT_THROW(desktop.clipboard().WriteText(u"nobody hears"), EClipboardException);
}

}  // namespace
}  // namespace tavelin::wayland
