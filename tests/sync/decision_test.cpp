/*
 * Checks the rule tables behind three decisions: what to do with a datagram, a clipboard change
 * and the end of a countdown. A fake set of facts stands in for the real clipboard and logs each
 * question, so a test sees both the verdict and how far down the table the decision went. The
 * first test walks every table rule by rule; the second pins verdicts for chosen pairs of facts,
 * which a reordered table would change.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <set>
#include <vector>

#include "sync/change_decision.hpp"
#include "sync/countdown_decision.hpp"
#include "sync/datagram_decision.hpp"

namespace tavelin {
namespace {

// Facts that hold, and the order in which they were asked.
template <class Fact>
struct Facts {
  std::set<Fact> holding;
  std::vector<Fact> asked;

  bool operator()(Fact fact) {
    // Logged before the lookup, so facts that do not hold count as asked too.
    asked.push_back(fact);
    return holding.count(fact) > 0;
  }
};

// Each rule decides when its fact holds, whatever the later rules' facts; nothing past it is
// asked (a fact may rethrow the error of a copy whose text could not be had).
template <class Fact, std::size_t kRules, class Rule, class Decide, class Verdict>
void ExpectTheTableDecides(const std::array<Rule, kRules>& rules, Decide decide,
                           Verdict otherwise) {
  for (std::size_t i = 0; i < kRules; ++i) {
    Facts<Fact> facts;
    // Facts before rule i stay false. With three rules and i = 1, facts 1 and 2 hold, and exactly
    // facts 0 and 1 may be asked. A fact used by two rules of one table would fail here, as the
    // earlier rule would decide.
    for (std::size_t j = i; j < kRules; ++j) facts.holding.insert(rules[j].when);
    EXPECT_EQ(decide(facts), rules[i].then) << "rule " << i;
    // Stops on a mismatch, since the loop below reads asked up to index i.
    ASSERT_EQ(facts.asked.size(), i + 1) << "rule " << i;
    for (std::size_t j = 0; j <= i; ++j) EXPECT_EQ(facts.asked[j], rules[j].when);
  }
  Facts<Fact> none;
  EXPECT_EQ(decide(none), otherwise);
  EXPECT_EQ(none.asked.size(), kRules);
}

TEST(DecisionTest, EachTableDecidesInItsOrder) {
  // The lambdas take the facts by reference: with a copy, asked would stay empty here.
  ExpectTheTableDecides<DatagramFact>(
      kDatagramRules, [](Facts<DatagramFact>& facts) { return DecideDatagram(facts); },
      DatagramVerdict::kApply);
  ExpectTheTableDecides<ChangeFact>(
      kChangeRules,
      [](Facts<ChangeFact>& facts) {
        // Null means that no rule matched, which counts as a copy.
        const ChangeRule* rule = DecideChange(facts);
        return rule ? rule->then : ChangeVerdict::kCountAsCopy;
      },
      ChangeVerdict::kCountAsCopy);
  ExpectTheTableDecides<CountdownFact>(
      kCountdownRules, [](Facts<CountdownFact>& facts) { return DecideCountdown(facts); },
      CountdownVerdict::kSend);
}

// The orders the rules rely on.
TEST(DecisionTest, TheRulesComeInTheOrderTheyRelyOn) {
  using F = DatagramFact;
  using V = DatagramVerdict;
  const struct {
    const char* name;
    std::set<F> facts;
    V verdict;
  } datagrams[] = {
      {"our own broadcast, heard while a copy of ours waits",
       {F::kOurs, F::kUsersCopyWaits},
       V::kIgnore},
      {"a repeat of the datagram held for the countdown",
       {F::kTakenLately, F::kUsersCopyWaits},
       V::kIgnore},
      {"while a copy waits, though the clipboard holds its text",
       {F::kUsersCopyWaits, F::kClipboardHoldsIt},
       V::kWait},
      {"a new text", {}, V::kApply},
  };
  for (const auto& c : datagrams) {
    Facts<F> facts{c.facts, {}};
    EXPECT_EQ(DecideDatagram(facts), c.verdict) << c.name;
  }

  using C = ChangeFact;
  using W = ChangeVerdict;
  // kRestore appears with different partners: next to kMarkedSecret the secret must still be
  // remembered, next to kTakeoverOfASecret the change is ignored.
  const struct {
    const char* name;
    std::set<C> facts;
    W verdict;
  } changes[] = {
      {"our own write of a received text, put back by a manager at once",
       {C::kOurWrite, C::kRestore},
       W::kIgnore},
      {"a password put back after the clipboard lost its owner",
       {C::kMarkedSecret, C::kRestore},
       W::kRememberSecret},
      {"the text that went out last, put back at once after a secret whose text was gone",
       {C::kRestore, C::kTakeoverOfASecret},
       W::kIgnore},
      {"a copy", {}, W::kCountAsCopy},
  };
  for (const auto& c : changes) {
    Facts<C> facts{c.facts, {}};
    const ChangeRule* rule = DecideChange(facts);
    EXPECT_EQ(rule ? rule->then : W::kCountAsCopy, c.verdict) << c.name;
  }
}

}  // namespace
}  // namespace tavelin
