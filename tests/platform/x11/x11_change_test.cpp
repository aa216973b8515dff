// What the X11 facts of a change become for the rules: the kind, the contents, and the times on
// the tick count's clock, by the dating rule for copies made after the clipboard lost its owner.
#include "platform/qt/x11_change.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>

#include "sync/error.hpp"

namespace tavelin::qt {
namespace {

using Kind = ClipboardChange::Kind;
using Contents = ClipboardChange::Contents;

// The offset is the tick less the server's time. The rows give 4000, 4100, 3990 and, across the
// wrap, 4096 and 4080; the least, 3990, has to survive the two after it.
TEST(ServerClock, MapsByTheLeastDelaySeenAndNeverPastTheMomentAnEventWasRead) {
  const struct {
    xcb_timestamp_t serverTime;
    std::uint32_t tick;  // when it was read
  } heard[] = {
      {1000, 5000},           {2000, 6100},  // read 100 ms late: the offset stays
      {3000, 6990},                          // read sooner than any before: the offset shrinks
      {0xFFFFFF00u, 0x0F00u},                // both clocks wrap
      {0x10u, 0x1000u},
  };
  ServerClock clock;
  for (const auto& h : heard) {
    clock.Heard(h.serverTime, h.tick);
  }
  // Runs once all rows are heard, so the early events are mapped with the final offset: 1000
  // becomes 4990, though it was read at 5000. The signed difference keeps the comparison right
  // across the wrap.
  for (const auto& h : heard) {
    EXPECT_LE(static_cast<std::int32_t>(clock.Tick(h.serverTime) - h.tick), 0) << h.serverTime;
  }
  EXPECT_EQ(clock.Tick(2500), 2500u + 3990u);
}

// A server whose clock is ahead of ours (a remote display) has an offset below zero.
TEST(ServerClock, AServerAheadOfUsMapsBack) {
  ServerClock clock;
  // 0x20 less 0xFFFFFFF0 wraps to 0x30, so 0x10 maps to 0x40. An offset that simply started at
  // zero would be the smaller one and stay.
  clock.Heard(0xFFFFFFF0u, 0x20u);
  EXPECT_EQ(clock.Tick(0x10u), 0x40u) << "the first event sets the offset";
  // The offset falls to -2, which has to count as less than 0x30. Compared unsigned it would be a
  // huge number and be passed over.
  clock.Heard(1000, 998);
  EXPECT_EQ(clock.Tick(1000), 998u);
  // This event's offset is 5, more than -2, so it changes nothing and 3000 maps to 2998.
  clock.Heard(2000, 2005);
  EXPECT_EQ(clock.Tick(3000), 2998u);
}

CopyContent Text(std::u16string text, CopyMarks marks = CopyMarks::kNone) {
  return {.marks = marks, .offersText = true, .text = std::move(text), .tooLong = false};
}

// The rows after a loss at 600 pin down the dating. A copy claiming 601 that the server saw at
// 5600 is dated 1601 when its text was read, but 6600 when it was gone or a secret without its
// text. A claim of 550 is raised to the loss and gives 1600. In the rows without a loss both times
// are equal, so they do not show which of the two is used.
TEST(X11Change, KindContentsAndTimes) {
  constexpr xcb_window_t kOwner = 0x1200001;
  const CopyContent tooLong{
      .marks = CopyMarks::kNone, .offersText = true, .text = {}, .tooLong = true};
  const CopyContent secretTooLong{
      .marks = CopyMarks::kSecret, .offersText = true, .text = {}, .tooLong = true};
  // Differs from the content above only in tooLong. Both become kNoText with the secret flag and
  // no error, while a text too long without the mark becomes kFailed with one.
  const CopyContent secretUnread{
      .marks = CopyMarks::kSecret, .offersText = true, .text = {}, .tooLong = false};
  const CopyContent gone{
      .marks = CopyMarks::kGone, .offersText = false, .text = {}, .tooLong = false};
  // Only the marks tell this from a copy that is gone: kUnknown becomes kFailed, kGone becomes
  // kGone.
  const CopyContent hung{
      .marks = CopyMarks::kUnknown, .offersText = false, .text = {}, .tooLong = false};
  // Carries the secret mark on purpose: without a text type the change must not come out as
  // secret.
  const CopyContent image{
      .marks = CopyMarks::kSecret, .offersText = false, .text = {}, .tooLong = false};
  const CopyContent emptyTransfer{
      .marks = CopyMarks::kNone, .offersText = true, .text = {}, .tooLong = false};
  const struct {
    const char* what;
    // Its last member is the server's time of the loss that preceded the copy, empty when there
    // was none.
    CapturedChange captured;
    Kind kind;
    std::uint32_t at;  // the server's times below are 1000 ms behind the tick count
    std::optional<std::uint32_t> emptiedAt;
    Contents contents;
    bool secret;
    std::u16string text;
  } cases[] = {
      {"the owner gone",
       {{XCB_WINDOW_NONE, 600, 600}, {}, {}},
       Kind::kOwnerLost,
       1600,
       {},
       Contents::kNoText,
       false,
       u""},
      {"a copy",
       {{kOwner, 700, 700}, Text(u"x"), {}},
       Kind::kCopy,
       1700,
       {},
       Contents::kText,
       false,
       u"x"},
      {"put back late with the loss's time plus 1 ms (Klipper)",
       {{kOwner, 601, 5600}, Text(u"x"), 600},
       Kind::kCopy,
       1601,
       1600,
       Contents::kText,
       false,
       u"x"},
      {"after the loss with the server's time (CurrentTime)",
       {{kOwner, 900, 900}, Text(u"x"), 600},
       Kind::kCopy,
       1900,
       1600,
       Contents::kText,
       false,
       u"x"},
      {"claims a time before the loss: made at the loss",
       {{kOwner, 550, 900}, Text(u"x"), 600},
       Kind::kCopy,
       1600,
       1600,
       Contents::kText,
       false,
       u"x"},
      {"replaced before it was asked: the server's time",
       {{kOwner, 601, 5600}, gone, 600},
       Kind::kCopy,
       6600,
       1600,
       Contents::kGone,
       false,
       u""},
      {"a secret whose text could not be had: the server's time",
       {{kOwner, 601, 5600}, secretUnread, 600},
       Kind::kCopy,
       6600,
       1600,
       Contents::kNoText,
       true,
       u""},
      {"a secret, whole",
       {{kOwner, 700, 700}, Text(u"hunter2", CopyMarks::kSecret), {}},
       Kind::kCopy,
       1700,
       {},
       Contents::kText,
       true,
       u"hunter2"},
      {"a secret too long to be read whole",
       {{kOwner, 700, 700}, secretTooLong, {}},
       Kind::kCopy,
       1700,
       {},
       Contents::kNoText,
       true,
       u""},
      {"too long for a datagram",
       {{kOwner, 700, 700}, tooLong, {}},
       Kind::kCopy,
       1700,
       {},
       Contents::kFailed,
       false,
       u""},
      {"an owner that would not list its types",
       {{kOwner, 700, 700}, hung, {}},
       Kind::kCopy,
       1700,
       {},
       Contents::kFailed,
       false,
       u""},
      {"no text type, whatever its marks",
       {{kOwner, 700, 700}, image, {}},
       Kind::kCopy,
       1700,
       {},
       Contents::kNoText,
       false,
       u""},
      {"an empty or failed transfer",
       {{kOwner, 700, 700}, emptyTransfer, {}},
       Kind::kCopy,
       1700,
       {},
       Contents::kNoText,
       false,
       u""},
  };
  ServerClock clock;
  // The only event this clock hears, so the offset stays at 1500 less 500 for every row.
  clock.Heard(500, 1500);
  for (const auto& c : cases) {
    const ClipboardChange change = ChangeOf(c.captured, clock);
    EXPECT_EQ(change.kind, c.kind) << c.what;
    EXPECT_EQ(change.at, c.at) << c.what;
    EXPECT_EQ(change.emptiedAt, c.emptiedAt) << c.what;
    EXPECT_EQ(change.contents, c.contents) << c.what;
    EXPECT_EQ(change.secret, c.secret) << c.what;
    EXPECT_EQ(change.text, c.text) << c.what;
    // An owner that hangs is nothing to show.
    EXPECT_EQ(change.error != nullptr,
              c.contents == Contents::kFailed && c.captured.content.marks != CopyMarks::kUnknown)
        << c.what;
    // rethrow_exception must not be given a null pointer. In this table only the text too long for
    // a datagram, without the secret mark, is expected to get here.
    if (change.error) {
      EXPECT_THROW(std::rethrow_exception(change.error), EPackageTooBig) << c.what;
    }
  }
}

// The 42 is already a tick count, so no server clock is involved and it comes back unchanged.
TEST(X11Change, TheClipboardAsItStandsIsDatedWhenItWasAsked) {
  const ClipboardChange standing = StandingChange(Text(u"steht da"), 42);
  EXPECT_EQ(standing.kind, Kind::kStanding);
  EXPECT_EQ(standing.at, 42u);
  EXPECT_EQ(standing.emptiedAt, std::nullopt);
  EXPECT_EQ(standing.contents, Contents::kText);
  EXPECT_EQ(standing.text, u"steht da");
}

}  // namespace
}  // namespace tavelin::qt
