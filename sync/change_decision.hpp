#pragma once

#include <array>
#include <cstdint>

namespace tavelin {

// What this host knows about a clipboard change when it decides what the change is: all of it
// from the change as the desktop captured it (ClipboardChange) and the rules' own history. The
// facts are asked in the order of kChangeRules, and only as far as needed.
enum class ChangeFact {
  kOurWrite,                   // our own write, or the report that watching begins with
  kOwnerLost,                  // the clipboard lost its owner, where the desktop tells
  kNoText,                     // the clipboard offers no text
  kMarkedSecret,               // its source marked it secret, and its text is at hand
  kSecretGone,                 // marked, or replaced before its marks could be asked; text gone
  kRestore,                    // a manager puts the text back that went over the network last
  kTakeoverOfASecret,          // it replaced a secret whose text was gone, at once
  kTakeoverOfAPossibleSecret,  // it replaced, at once, a copy whose marks could not be asked
};

enum class ChangeVerdict {
  kIgnore,
  // Its text is remembered as a secret: neither it nor the same text later goes out.
  kRememberSecret,
  // Its text could not be had: the change that replaced it is judged as its takeover.
  kWatchForTakeover,
  // Not sent, not remembered: the same text copied later goes out.
  kKeepBackOnce,
  // The settle countdown runs for it; what it finds at its end may go out.
  kCountAsCopy,
};

// The limit of kRestore below: how long after the clipboard lost its owner.
inline constexpr std::uint32_t kRestoreMs = 3000;
// The limit of the takeovers below: how long after the replaced copy's change.
inline constexpr std::uint32_t kSecretTakeoverMs = 500;

struct ChangeRule {
  ChangeFact when;
  ChangeVerdict then;
};

// The first rule whose fact holds decides; with none, the change is counted as the user's copy.
inline constexpr std::array<ChangeRule, 8> kChangeRules{{
    // The desktop tells its own write apart (Windows reports it inside the write, X11 by our own
    // window's ownership, Wayland by our source), so the received text is not sent back however
    // late its report comes, and two writes before their reports are two. The flag, set before
    // each write, is consumed by the report; set at the start, it consumes the report of the
    // clipboard as it stands, which the start-up's countdown judges instead. Limit: a second
    // report of one write is judged as a change, and the countdown finds its text as an echo.
    {ChangeFact::kOurWrite, ChangeVerdict::kIgnore},
    // The clipboard losing its owner (its program ended, or a password manager emptied it) is no
    // copy. Looked at late (a busy machine), the clipboard may hold a manager's restore already:
    // that is judged at its own change. Limit: where the desktop tells; elsewhere the empty
    // clipboard offers no text, the next rule.
    {ChangeFact::kOwnerLost, ChangeVerdict::kIgnore},
    // Only text is shared; an image or a list of files stays here.
    {ChangeFact::kNoText, ChangeVerdict::kIgnore},
    // Password managers mark what is not to be shared. Remembered now, while the mark is there:
    // a clipboard manager may take the text over without it before the countdown ends. It is the
    // user's copy all the same: its countdown runs, and keeps an older datagram from replacing
    // it. Limit: the last 8 secrets, as fingerprints, until the program ends.
    {ChangeFact::kMarkedSecret, ChangeVerdict::kRememberSecret},
    // A secret whose source went away before its text could be had (a manager took it over at
    // once, and a password's source ends when it is replaced), or a copy replaced before its
    // marks could be asked. What replaced it is a change of its own.
    {ChangeFact::kSecretGone, ChangeVerdict::kWatchForTakeover},
    // When the clipboard has lost its owner, clipboard managers put a text back: the one that
    // went over the network last (the one before a password, which stayed here), at once, half a
    // second later, more than a second later on a busy machine (Klipper, seen). Sending it would
    // overwrite what the other machines hold now. Limit: that text alone, within kRestoreMs of
    // the loss, with no copy in between, by the desktop's clock where it tells (elsewhere no
    // change counts as a restore); also when the user copied it then. Any other text, and any
    // text later, goes out as usual.
    {ChangeFact::kRestore, ChangeVerdict::kIgnore},
    // A manager replaces every copy at once, so the change that replaced a secret whose text was
    // gone is most likely its takeover, the secret without its mark. Limit: within
    // kSecretTakeoverMs of the replaced copy, by the desktop's clock where it tells (a late look
    // at both must not make two copies a second apart look like one takeover); a later change
    // is the user's own copy.
    {ChangeFact::kTakeoverOfASecret, ChangeVerdict::kRememberSecret},
    // The same for a copy replaced before its marks could be asked: it may have been a password,
    // or any copy. What took its place stays here once, not forever. Limit: as above.
    {ChangeFact::kTakeoverOfAPossibleSecret, ChangeVerdict::kKeepBackOnce},
}};

// The rule that decides, or nullptr when none does and the change counts as the user's copy.
// `holds(fact)` is asked in the rules' order, and no further than the first fact that holds.
template <class Holds>
const ChangeRule* DecideChange(Holds&& holds) {
  for (const ChangeRule& rule : kChangeRules) {
    if (holds(rule.when)) return &rule;
  }
  return nullptr;
}

}  // namespace tavelin
