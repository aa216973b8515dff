#pragma once

#include <array>
#include <cstdint>

namespace tavelin {

// What this host knows, when the settle countdown ends, of the change reported last: whether what
// it captured is a copy of the user's to send. The facts are asked in the order of
// kCountdownRules, and only as far as needed; none asks the clipboard again.
enum class CountdownFact {
  kNotCounted,         // the change step did not count it as the user's copy
  kNoText,             // no text: none offered, an empty transfer, emptied, or gone unasked
  kUnreadable,         // it offered text that could not be had (its error is shown)
  kMarkedSecret,       // its source marked it secret
  kKnownSecret,        // a text seen marked secret before, here without the mark
  kHeldDatagramsText,  // the text of a datagram that arrived during the countdown
  kEcho,               // a text that went over the network lately
};

// A datagram held for the countdown is older than a copy of the user's that it finds, sent or
// kept here; when it finds none, the datagram is taken then.
enum class CountdownVerdict {
  kNoCopy,
  // The user's copy, and a password: it stays here.
  kRememberSecret,
  kSend,
};

// The settle countdown: a copy goes out this long after its change step, on every host alike.
inline constexpr std::uint32_t kSettleMs = 300;

// The limit of kEcho below: how long after the text went over the network, to the change that
// brought it back, as the desktop dates that change.
inline constexpr std::uint32_t kEchoMs = 3000;

struct CountdownRule {
  CountdownFact when;
  CountdownVerdict then;
};

// The first rule whose fact holds decides; with none, the text is the user's copy and goes out.
inline constexpr std::array<CountdownRule, 7> kCountdownRules{{
    // A change after the one that began the countdown, which the change step judged no copy: a
    // manager's restore, a takeover kept back, a password, our own write. The countdown runs on
    // for the copy before it, but what the clipboard holds now is that change's, and it must not
    // go out by the countdown of another. Limit: the copy before it goes out only if copied
    // again.
    {CountdownFact::kNotCounted, CountdownVerdict::kNoCopy},
    // Replaced within the countdown by an image or files, or emptied: nothing to share.
    {CountdownFact::kNoText, CountdownVerdict::kNoCopy},
    // On X11 and Wayland a failed transfer looks like a copy of the empty text: sending it would
    // empty every other clipboard, so the desktop reports both as no text. Limit: a copy of the
    // empty text is not sent either. A text that could not be had (an owner that refuses or
    // does not answer within a second, a clipboard held open, a text too long for a datagram)
    // is not sent either, and its error is shown where the desktop gave one.
    {CountdownFact::kUnreadable, CountdownVerdict::kNoCopy},
    // A password copied during the countdown, after the change that began it.
    {CountdownFact::kMarkedSecret, CountdownVerdict::kRememberSecret},
    // A clipboard manager or the user put a password back without its mark: it still stays here.
    // Limit: the last 8 secrets, until the program ends.
    {CountdownFact::kKnownSecret, CountdownVerdict::kNoCopy},
    // It went over the network already, from the host that copied it first; sent again, it
    // would reach every host a second time.
    {CountdownFact::kHeldDatagramsText, CountdownVerdict::kNoCopy},
    // Clipboard managers set a text again, at once or a few seconds late (2.8 s seen), and a
    // late timer may re-read a received text: neither is a copy of the user's, and sending it
    // would start an exchange without end between such machines. Several texts, not the last
    // one alone: copies made at once on several machines all arrive here, and a manager sets
    // each of them again. Limit: the last 8 texts that went over the network, each for kEchoMs
    // to the change, dated where the change happened: a busy main thread or a viewer that passes
    // notifications on late (600 ms seen) does not eat into it, and a change dated up to kEchoMs
    // before the text went out, reported after, counts too. After that the same text is a
    // copy of the user's, the way to send a text once more that a machine missed. A manager
    // later than that costs one datagram more per copy and host: on the other machines its text
    // arrives fresh, and the clipboard holds it there already. More than 8 copies within the
    // moment, and the oldest set again goes out once more. A user who copies a text again that
    // went over the network a moment ago, though another came since, is taken for a manager.
    {CountdownFact::kEcho, CountdownVerdict::kNoCopy},
}};

// `holds(fact)` is asked in the rules' order, and no further than the first fact that holds.
template <class Holds>
CountdownVerdict DecideCountdown(Holds&& holds) {
  for (const CountdownRule& rule : kCountdownRules) {
    if (holds(rule.when)) return rule.then;
  }
  return CountdownVerdict::kSend;
}

}  // namespace tavelin
