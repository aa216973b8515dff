#include "sync/sync_rules.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "sync/countdown_decision.hpp"
#include "sync/datagram.hpp"
#include "sync/datagram_decision.hpp"
#include "sync/error.hpp"

namespace tavelin {

namespace {

// How long a received text waits for a clipboard that another program holds open. Those that
// hold it do so for a moment (a second was seen); a text that lands much later than it was sent
// would surprise the user more than its loss, which is then shown.
constexpr std::uint32_t kPendingMs = 5000;

// A change within kRestoreMs after the clipboard lost its owner, with no copy in between: what
// clipboard managers put back.
bool PutBackAfterLoss(const ClipboardChange& change) {
  return change.emptiedAt && change.at - *change.emptiedAt <= kRestoreMs;
}

}  // namespace

bool SyncRules::Holds(ChangeFact fact, const ClipboardChange& change) const {
  using Kind = ClipboardChange::Kind;
  using Contents = ClipboardChange::Contents;
  const bool hasText = change.contents == Contents::kText;
  const auto takeover = [&](bool certain) {
    return SecretLost && SecretLost->certain == certain &&
           change.at - SecretLost->at <= kSecretTakeoverMs;
  };
  switch (fact) {
    case ChangeFact::kOurWrite:
      return change.kind == Kind::kOurWrite ||
             (change.kind == Kind::kStanding && IgnoreClipboardChange);
    case ChangeFact::kOwnerLost:
      return change.kind == Kind::kOwnerLost;
    case ChangeFact::kNoText:
      return change.contents == Contents::kNoText && !change.secret;
    case ChangeFact::kMarkedSecret:
      return hasText && change.secret;
    case ChangeFact::kSecretGone:
      return change.contents == Contents::kGone || (!hasText && change.secret);
    case ChangeFact::kRestore: {
      const NetworkText* last = NetworkTexts.Newest();
      return PutBackAfterLoss(change) && last && hasText && change.text == last->text;
    }
    case ChangeFact::kTakeoverOfASecret:
      return takeover(true);
    case ChangeFact::kTakeoverOfAPossibleSecret:
      return takeover(false);
  }
  return false;
}

// Until its contents are in, a datagram is held as for a countdown: the change may be the user's
// copy, and one that arrives meanwhile was sent before its sender could have heard of it.
void SyncRules::ClipboardChangeHeard(std::uint32_t at) {
  ++ChangesBeingRead;
  CopyAt = at;
}

void SyncRules::ClipboardChanged(const ClipboardChange& change) {
  if (change.kind == ClipboardChange::Kind::kCopy && ChangesBeingRead > 0) --ChangesBeingRead;
  JudgeChange(change);
  // A datagram held while this change was being read, which starts no countdown: nothing of the
  // user's waits for it any more.
  if (!CopyWaits && ChangesBeingRead == 0 && Held) Take(*std::exchange(Held, std::nullopt), HeldAt);
}

void SyncRules::JudgeChange(const ClipboardChange& change) {
  Latest = change;
  const ChangeRule* rule = DecideChange([&](ChangeFact fact) { return Holds(fact, change); });
  const std::optional<ChangeFact> why = rule ? std::optional(rule->when) : std::nullopt;
  // The start-up's countdown judges the clipboard as it stands.
  LatestCounted = !why || change.kind == ClipboardChange::Kind::kStanding;
  if (why == ChangeFact::kOurWrite) {
    IgnoreClipboardChange = false;
    if (change.kind == ClipboardChange::Kind::kOurWrite && WritesUnreported > 0) {
      --WritesUnreported;
    }
    return;
  }
  // Reports come in the order of their changes: one of a change after our last write means that
  // the write's report did not come as ours, and will not.
  if (WritesUnreported > 0 && static_cast<std::int32_t>(change.at - WrittenAt) > 0) {
    WritesUnreported = 0;
  }
  DropPendingText();  // a copy made meanwhile wins over a text still waiting to be written
  if (why == ChangeFact::kOwnerLost || why == ChangeFact::kNoText) return;
  // A change with text replaced the secret that was gone, whatever it is.
  SecretLost.reset();
  // Waits from here on, not from the message: a busy main thread may hand over a datagram queued
  // before it, which is older all the same.
  const auto startCountdown = [&] {
    CopyWaits = true;
    CopyAt = change.at;
    ops_.PostClipboardTextChanged();
  };
  if (!why) return startCountdown();
  switch (*why) {
    case ChangeFact::kMarkedSecret:
      Secrets.Remember(change.text);
      // A password the user copied is the user's newest copy, kept here: a datagram that arrives
      // during its countdown is older and must not replace it. One a manager puts back after the
      // clipboard lost its owner is not: what came meanwhile is newer.
      if (PutBackAfterLoss(change)) return;
      PasswordWaits = true;
      return startCountdown();
    case ChangeFact::kSecretGone:
      SecretLost = LostSecret{change.at, change.contents != ClipboardChange::Contents::kGone};
      return;
    case ChangeFact::kTakeoverOfASecret:
      if (change.contents == ClipboardChange::Contents::kText) Secrets.Remember(change.text);
      return;
    case ChangeFact::kOurWrite:
    case ChangeFact::kOwnerLost:
    case ChangeFact::kNoText:
    case ChangeFact::kRestore:
    case ChangeFact::kTakeoverOfAPossibleSecret:
      return;
  }
}

// Enabling a running timer does not restart it, so the text goes out 300 ms after the first
// change of a burst, carrying whatever the clipboard holds by then.
void SyncRules::WMClipboardTextChanged() {
  CopyWaits = true;
  ops_.SetTimerEnabled(true);
}

// A datagram held for the countdown is older than a copy of the user's that the countdown finds
// (sent, or refused as too long), than a password the user copied during it, and than a copy
// whose text could not be had if it came right after it; otherwise it is taken now.
void SyncRules::TimerTimer() {
  ops_.SetTimerEnabled(false);
  CopyWaits = false;
  const bool password = std::exchange(PasswordWaits, false);
  std::optional<ClipboardDatagram> held = std::exchange(Held, std::nullopt);
  const auto settleHeld = [&](bool copyStays) {
    if (!held) return;
    if (copyStays) {
      RecentReceivedIDs.Add(static_cast<std::uint64_t>(held->id));  // nor its repeats
    } else {
      Take(std::move(*held), HeldAt);
    }
  };
  // A copy whose text could not be had (its owner hangs) is the user's newest all the same. A
  // datagram handed over within a countdown's length of that copy's change is older: its sender
  // copied before. One handed over later may be newer: the wait for the owner that did not
  // answer may have held it back (Windows reads on this thread), so it is taken.
  const bool unreadableCopy =
      Latest && LatestCounted && !WritesUnreported &&
      Latest->contents == ClipboardChange::Contents::kFailed &&
      static_cast<std::int32_t>(HeldAt - CopyAt) <= static_cast<std::int32_t>(kSettleMs);
  CountdownVerdict verdict = CountdownVerdict::kNoCopy;
  try {
    verdict = UsersCopy(held);
  } catch (const EClipboardException&) {
    settleHeld(unreadableCopy);
    throw;
  } catch (const EPackageTooBig&) {
    settleHeld(true);
    throw;
  }
  settleHeld(verdict != CountdownVerdict::kNoCopy || password || unreadableCopy);
  if (verdict != CountdownVerdict::kSend) return;
  const std::uint32_t tick = ops_.TickCount();
  std::u16string text = Latest->text;
  const std::string datagram = EncodeDatagram(tick, text);
  CheckReceivable(datagram);  // before anything goes out, so the user hears of it
  LastSendID = tick;
  RecentSendIDs.Add(tick);
  CancelRepeats();
  ops_.Broadcast(datagram);
  NetworkTexts.Add({std::move(text), tick});
  ops_.StartRepeatTimer(Repeats.Start(datagram, tick));
}

// What the change reported last is at the countdown's end. Throws the error of a copy whose text
// could not be had.
CountdownVerdict SyncRules::UsersCopy(const std::optional<ClipboardDatagram>& held) {
  using Contents = ClipboardChange::Contents;
  // The clipboard holds our own write, whose report is still out: the change reported last is
  // older than it, and nothing newer is there to judge yet.
  if (WritesUnreported > 0) return CountdownVerdict::kNoCopy;
  const CountdownVerdict verdict = DecideCountdown([&](CountdownFact fact) {
    switch (fact) {
      case CountdownFact::kNotCounted:
        return !LatestCounted;
      case CountdownFact::kNoText:
        return !Latest || Latest->kind == ClipboardChange::Kind::kOwnerLost ||
               Latest->contents == Contents::kNoText || Latest->contents == Contents::kGone;
      case CountdownFact::kUnreadable:
        if (Latest->contents != Contents::kFailed) return false;
        if (Latest->error) std::rethrow_exception(Latest->error);
        return true;
      case CountdownFact::kMarkedSecret:
        return Latest->secret;
      case CountdownFact::kKnownSecret:
        return Secrets.Holds(Latest->text);
      case CountdownFact::kHeldDatagramsText:
        return held && held->text == Latest->text;
      case CountdownFact::kEcho:
        return IsEcho(Latest->text, Latest->at);
    }
    return false;
  });
  if (verdict == CountdownVerdict::kRememberSecret) Secrets.Remember(Latest->text);
  return verdict;
}

// Within kEchoMs of the text going over the network, on either side: a change dated before it
// whose report came after (a capture that waited for its owner, a viewer ahead, our own write
// dated inside it) is of that text all the same.
bool SyncRules::IsEcho(std::u16string_view text, std::uint32_t at) const {
  return NetworkTexts.Any([&](const NetworkText& sent) {
    return sent.text == text && at + kEchoMs - sent.tick < 2 * kEchoMs;
  });
}

void SyncRules::NoteNetworkText(std::u16string text) {
  NetworkTexts.Add({std::move(text), ops_.TickCount()});
}

// A repeat whose send fails ends the copy's repeats without a box: the copy went out, and a box
// belongs to the send of a copy the user has just made. Shown, it came on top of that one: the
// user copies again while the last repeat of the copy before is due, the network refuses both,
// and the new copy's countdown ends in the first box's loop, so one copy brought two boxes with
// the same error. A network that refuses repeats refuses the next copy too, and says so then.
void SyncRules::RepeatTimerTimer() {
  ops_.StopRepeatTimer();
  const std::optional<CopyRepeats::Due> due = Repeats.Take(ops_.TickCount());
  if (!due) return;
  try {
    ops_.Broadcast(due->datagram);
  } catch (const ESocketError&) {
    Repeats.Cancel();
    return;
  }
  if (due->next_delay) ops_.StartRepeatTimer(*due->next_delay);
}

void SyncRules::CancelRepeats() {
  Repeats.Cancel();
  ops_.StopRepeatTimer();
}

// A received text that the clipboard holds already is not written again: a write wakes every
// clipboard manager, and one that sets each text again late would keep the machines sending it
// to each other. Contents whose text could not be had count as not holding it: the write reports
// what is wrong with the clipboard. While a write's report is still out, the text written is
// what the clipboard holds.
bool SyncRules::ClipboardHolds(std::u16string_view text) const {
  if (WritesUnreported > 0) return Written && *Written == text;
  return Latest && Latest->kind != ClipboardChange::Kind::kOwnerLost &&
         Latest->contents == ClipboardChange::Contents::kText && Latest->text == text;
}

void SyncRules::UDPServerUDPRead(std::string_view data) {
  std::optional<ClipboardDatagram> datagram = DecodeDatagram(data);
  if (datagram) Take(std::move(*datagram), ops_.TickCount());
}

// `handedOverAt`: the tick count when the datagram was handed over, also when it is decided
// again after it was held.
void SyncRules::Take(ClipboardDatagram datagram, std::uint32_t handedOverAt) {
  const auto id = static_cast<std::uint64_t>(datagram.id);
  const DatagramVerdict verdict = DecideDatagram([&](DatagramFact fact) {
    switch (fact) {
      case DatagramFact::kOurs:
        return id == LastSendID || RecentSendIDs.Holds(id);
      case DatagramFact::kTakenLately:  // LastReceivedID alone holds the 0 of the start
        return id == LastReceivedID || RecentReceivedIDs.Holds(id) ||
               (Held && static_cast<std::uint64_t>(Held->id) == id);
      case DatagramFact::kUsersCopyWaits:
        return CopyWaits || ChangesBeingRead > 0;
      case DatagramFact::kClipboardHoldsIt:
        return ClipboardHolds(datagram.text);
    }
    return false;
  });
  if (verdict == DatagramVerdict::kIgnore) return;
  // A newer text than our last copy: its late repeats would put the older one back everywhere.
  // Also when the write fails below: the other hosts have the newer text.
  CancelRepeats();
  switch (verdict) {
    case DatagramVerdict::kIgnore:
      return;
    case DatagramVerdict::kWait:
      // Of several, the one that came last is the newest.
      if (Held) RecentReceivedIDs.Add(static_cast<std::uint64_t>(Held->id));
      Held = std::move(datagram);
      HeldAt = handedOverAt;
      return;
    case DatagramVerdict::kNote:
      LastReceivedID = id;
      RecentReceivedIDs.Add(id);
      NoteNetworkText(std::move(datagram.text));
      DropPendingText();  // this text is newer, and it is there already
      return;
    case DatagramVerdict::kApply:
      break;
  }
  const std::uint64_t previousReceivedId = LastReceivedID;
  const auto previousRecent = RecentReceivedIDs;
  LastReceivedID = id;
  RecentReceivedIDs.Add(id);
  DropPendingText();  // this text is newer
  try {
    WriteReceivedText(datagram.text);
  } catch (const EClipboardException&) {
    // Another program holds the clipboard: the text waits for it. Its ID stays recorded, so a
    // late repeat of an older datagram cannot take its place.
    Pending = PendingText{std::move(datagram.text), ops_.TickCount()};
    ops_.SetRetryTimerEnabled(true);
  } catch (const EOutOfResources&) {
    // The text never landed, so a repeat may still apply it.
    LastReceivedID = previousReceivedId;
    RecentReceivedIDs = previousRecent;
    throw;
  }
}

void SyncRules::RetryTimerTimer() {
  if (!Pending) return DropPendingText();
  const std::u16string text = Pending->text;  // the write's notification may drop Pending
  const bool lastTry = ops_.TickCount() - Pending->since >= kPendingMs;
  try {
    WriteReceivedText(text);
  } catch (const EClipboardException&) {
    if (!lastTry) return;
    DropPendingText();
    throw;  // shown: the text that came will not land
  } catch (const EOutOfResources&) {
    DropPendingText();
    throw;
  }
  DropPendingText();
}

void SyncRules::WriteReceivedText(const std::u16string& text) {
  // Set before writing: the write's report, which may come inside the write, must find them set.
  const bool previousIgnore = IgnoreClipboardChange;
  std::optional<std::u16string> previousWritten = std::exchange(Written, text);
  IgnoreClipboardChange = true;
  ++WritesUnreported;
  WrittenAt = ops_.TickCount();
  try {
    ops_.WriteClipboardText(text);
  } catch (const EClipboardException&) {
    // Nothing was written: no report will come to consume the flag. (After EOutOfResources the
    // clipboard was emptied, and that report still comes.)
    IgnoreClipboardChange = previousIgnore;
    --WritesUnreported;
    Written = std::move(previousWritten);
    throw;
  } catch (const EOutOfResources&) {
    Written.reset();
    throw;
  }
  NoteNetworkText(text);
}

void SyncRules::DropPendingText() {
  Pending.reset();
  ops_.SetRetryTimerEnabled(false);
}

}  // namespace tavelin
