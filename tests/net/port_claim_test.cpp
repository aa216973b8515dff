/*
 * Drives a PortClaim through its start, retry ticks and front/back switches against a fake
 * session, and compares the exact order of the calls it makes back. The fake appends one string
 * per call, so a missing, extra or swapped call fails a test. Tests set portTaken and failure
 * between steps to choose how the next bind ends. Take() empties the log, so each expectation
 * covers only what happened since the previous one.
 */
#include "net/port_claim.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/error.hpp"

namespace tavelin {
namespace {

// The port as the sessions of one machine share it: free, or held by another session.
class FakeSession : public PortClaimOperations {
 public:
  bool BindSyncPort() override {
    // Thrown before anything is logged or bound changes, so a failing bind leaves no trace in
    // calls, and failure wins over portTaken.
    if (failure) throw ESocketError("Socketfehler");
    calls.push_back(portTaken ? "bind:taken" : "bind");
    bound = !portTaken;
    return bound;
  }
  void ReleaseSyncPort() override {
    calls.push_back("release");
    bound = false;
  }
  void SetBindRetryEnabled(bool enabled) override {
    calls.push_back(enabled ? "retry:on" : "retry:off");
  }
  void ShowSyncingHere(bool here) override { calls.push_back(here ? "tip:here" : "tip:other"); }

  // The exchange leaves calls empty, which also lets a test drop earlier calls by ignoring the
  // result.
  std::vector<std::string> Take() { return std::exchange(calls, {}); }

  bool portTaken = false;
  bool failure = false;
  // The port's state as the fake sees it, kept apart from Held() so the two can be compared.
  bool bound = false;
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST(PortClaimTest, FirstInFrontTakesThePortAndSaysNothingElse) {
  FakeSession session;
  PortClaim claim(session);
  // The first argument says that this session already has a running start, the second that the
  // session is in front.
  claim.Start(false, true);
  EXPECT_EQ(session.Take(), (Calls{"bind"}));
  EXPECT_TRUE(claim.Held());
  claim.BindRetryTimer();  // a tick that was queued before: nothing to do
  EXPECT_EQ(session.Take(), Calls{});
}

TEST(PortClaimTest, SecondStartInTheSameSessionFailsWithTheBindErrorWithoutBinding) {
  FakeSession session;
  PortClaim claim(session);
  try {
    claim.Start(true, true);
    FAIL() << "no error";
  } catch (const ECouldNotBindSocket& error) {
    EXPECT_STREQ(error.what(),
                 "Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet.");
  }
  EXPECT_EQ(session.Take(), Calls{});
}

TEST(PortClaimTest, WaitsQuietlyWhileAnotherSessionHoldsThePortAndTakesItWhenFree) {
  FakeSession session;
  session.portTaken = true;
  PortClaim claim(session);
  claim.Start(false, true);
  EXPECT_EQ(session.Take(), (Calls{"bind:taken", "retry:on", "tip:other"}));
  EXPECT_FALSE(claim.Held());
  claim.BindRetryTimer();
  // A further failed try changes no state, so neither the retry switch nor the tip is repeated.
  EXPECT_EQ(session.Take(), (Calls{"bind:taken"}));
  session.portTaken = false;
  claim.BindRetryTimer();
  EXPECT_EQ(session.Take(), (Calls{"bind", "retry:off", "tip:here"}));
  EXPECT_TRUE(claim.Held());
}

// Each row: the port is taken or free when the events come; what the claim does for each.
struct SwitchCase {
  const char* what;
  bool portTaken;
  bool startInFront;
  std::vector<bool> events;  // SessionInFront(...) in turn
  Calls calls;               // after Start's own
  bool held;
};

class PortClaimSwitchTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(PortClaimSwitchTest, FollowsTheSessionInFront) {
  const SwitchCase& c = GetParam();
  SCOPED_TRACE(c.what);
  FakeSession session;
  session.portTaken = c.portTaken;
  PortClaim claim(session);
  claim.Start(false, c.startInFront);
  // Drops Start's own calls, such as "bind:taken", "retry:on", "tip:other" for a start in front
  // with the port taken.
  session.Take();
  for (const bool inFront : c.events) claim.SessionInFront(inFront);
  EXPECT_EQ(session.Take(), c.calls);
  EXPECT_EQ(claim.Held(), c.held);
  // Catches a claim that reports the port as held without having it, or the reverse.
  EXPECT_EQ(session.bound, c.held);
}

// portTaken stays fixed for a whole row. With the port taken and events {false, true}, going back
// gives "retry:off" and returning gives "bind:taken", "retry:on"; no tip follows, as it has shown
// the other session since Start.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortClaimSwitchTest,
    testing::Values(
        SwitchCase{"holder goes to the back: lets go, no retries",
                   false,
                   true,
                   {false},
                   {"release", "tip:other"},
                   false},
        SwitchCase{"back in front: takes the port again",
                   false,
                   true,
                   {false, true},
                   {"release", "tip:other", "bind", "tip:here"},
                   true},
        SwitchCase{"waiting one goes to the back: stops retrying",
                   true,
                   true,
                   {false},
                   {"retry:off"},
                   false},
        SwitchCase{"in front while the other has not let go yet: waits",
                   true,
                   true,
                   {false, true},
                   {"retry:off", "bind:taken", "retry:on"},
                   false},
        SwitchCase{"started in the back: leaves the port alone", false, false, {}, {}, false},
        SwitchCase{"started in the back, then in front: takes it",
                   false,
                   false,
                   {true},
                   {"bind", "tip:here"},
                   true},
        SwitchCase{
            "news that changes nothing: nothing happens", false, true, {true, true}, {}, true}));

TEST(PortClaimTest, StartedInTheBackShowsTheOtherSession) {
  FakeSession session;
  PortClaim claim(session);
  claim.Start(false, false);
  EXPECT_EQ(session.Take(), (Calls{"tip:other"}));
}

TEST(PortClaimTest, AnotherBindFailureWhileWaitingIsRaisedOnceAndStopsTheRetries) {
  FakeSession session;
  session.portTaken = true;
  PortClaim claim(session);
  claim.Start(false, true);
  session.Take();
  session.failure = true;
  EXPECT_THROW(claim.BindRetryTimer(), ESocketError);
  EXPECT_EQ(session.Take(), (Calls{"retry:off"}));
  // failure is still set, so a bind attempted on this late tick would throw and fail the test,
  // though it would log nothing.
  claim.BindRetryTimer();
  EXPECT_EQ(session.Take(), Calls{});
  // Coming to the front again tries anew.
  session.failure = false;
  session.portTaken = false;
  // The session never left the front, yet this repeated news binds again because the port is not
  // held and no retry is running.
  claim.SessionInFront(true);
  EXPECT_EQ(session.Take(), (Calls{"bind", "tip:here"}));
}

TEST(PortClaimTest, AnotherBindFailureAtStartUpEndsTheStart) {
  FakeSession session;
  session.failure = true;
  PortClaim claim(session);
  EXPECT_THROW(claim.Start(false, true), ESocketError);
  EXPECT_FALSE(claim.Held());
}

}  // namespace
}  // namespace tavelin
