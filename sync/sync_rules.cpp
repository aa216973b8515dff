#include "sync/sync_rules.hpp"

#include <optional>
#include <string>
#include <utility>

#include "sync/change_decision.hpp"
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

}  // namespace

void SyncRules::ClipboardChanged() {
  // Each fact is had once, and only when a rule asks for it: some look at the contents.
  std::optional<ChangeTimes> times;
  const auto timesOf = [&]() -> const ChangeTimes& {
    if (!times) times = ops_.ClipboardChangeTimes();
    return *times;
  };
  std::optional<std::uint32_t> changedAt;
  const auto changedAtOf = [&] {
    if (!changedAt) changedAt = timesOf().changedAt ? *timesOf().changedAt : ops_.TickCount();
    return *changedAt;
  };
  std::optional<std::optional<SecretMark>> mark;
  const auto markOf = [&]() -> const std::optional<SecretMark>& {
    if (!mark) mark = ops_.SecretClipboardText();
    return *mark;
  };
  std::optional<std::optional<std::u16string>> changedText;
  const auto changedTextOf = [&]() -> const std::optional<std::u16string>& {
    if (!changedText) changedText = ops_.ChangedClipboardText();
    return *changedText;
  };
  const auto takeover = [&](bool certain) {
    return SecretLost && SecretLost->certain == certain &&
           changedAtOf() - SecretLost->at <= kSecretTakeoverMs;
  };
  const ChangeRule* rule = DecideChange([&](ChangeFact fact) {
    switch (fact) {
      case ChangeFact::kOurWrite:
        return IgnoreClipboardChange;
      case ChangeFact::kOwnerLost:
        return timesOf().ownerLost;
      case ChangeFact::kNoText:
        return !ops_.TextAvailable();
      case ChangeFact::kMarkedSecret:
        return markOf() && markOf()->text;
      case ChangeFact::kSecretGone:
        return markOf() && !markOf()->text;
      case ChangeFact::kRestore: {
        const ChangeTimes& t = timesOf();
        const NetworkText* last = NetworkTexts.Newest();
        return t.changedAt && t.emptiedAt && *t.changedAt - *t.emptiedAt <= kRestoreMs && last &&
               changedTextOf() == last->text;
      }
      case ChangeFact::kTakeoverOfASecret:
        return takeover(true);
      case ChangeFact::kTakeoverOfAPossibleSecret:
        return takeover(false);
    }
    return false;
  });
  if (rule && rule->when == ChangeFact::kOurWrite) {
    IgnoreClipboardChange = false;
    return;
  }
  DropPendingText();  // a copy made meanwhile wins over a text still waiting to be written
  if (rule && (rule->when == ChangeFact::kOwnerLost || rule->when == ChangeFact::kNoText)) return;
  // A change with text replaced the secret that was gone, whatever it is.
  SecretLost.reset();
  if (!rule) {
    // Waits from here on, not from the message: a busy main thread may hand over a datagram
    // queued before it, which is older all the same.
    CopyWaits = true;
    ops_.PostClipboardTextChanged();
    return;
  }
  switch (rule->when) {
    case ChangeFact::kMarkedSecret:
      Secrets.Remember(*markOf()->text);
      return;
    case ChangeFact::kSecretGone:
      SecretLost = LostSecret{changedAtOf(), markOf()->certain};
      return;
    case ChangeFact::kTakeoverOfASecret:
      if (const std::optional<std::u16string>& text = changedTextOf()) Secrets.Remember(*text);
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
// (sent, or refused as too long); when it finds none, the datagram is taken now.
void SyncRules::TimerTimer() {
  ops_.SetTimerEnabled(false);
  CopyWaits = false;
  std::optional<ClipboardDatagram> held = std::exchange(Held, std::nullopt);
  const auto passOver = [&] {
    if (held) RecentReceivedIDs.Add(static_cast<std::uint64_t>(held->id));  // nor its repeats
  };
  std::optional<UsersText> copy;
  try {
    copy = UsersCopy(held);
  } catch (const EClipboardException&) {
    // Nothing tells that the user's copy is there. Nor is the clipboard asked again whether it
    // holds the datagram's text: an owner that does not answer would cost that read as long.
    if (held) Take(std::move(*held), ClipboardRead::kFailed);
    throw;
  } catch (const EPackageTooBig&) {
    passOver();
    throw;
  }
  if (!copy) {
    if (held) Take(std::move(*held));
    return;
  }
  passOver();
  const std::uint32_t tick = copy->tick;
  const std::string datagram = EncodeDatagram(tick, copy->text);
  CheckReceivable(datagram);  // before anything goes out, so the user hears of it
  LastSendID = tick;
  RecentSendIDs.Add(tick);
  CancelRepeats();
  ops_.Broadcast(datagram);
  NetworkTexts.Add({std::move(copy->text), tick});
  ops_.StartRepeatTimer(Repeats.Start(datagram));
}

// The clipboard's text when it is a copy of the user's to send, with the tick count after it was
// read; nullopt when it is none, or when a failed read cannot tell.
std::optional<SyncRules::UsersText> SyncRules::UsersCopy(
    const std::optional<ClipboardDatagram>& held) {
  std::optional<ClipboardText> read;
  std::uint32_t tick = 0;
  const CountdownVerdict verdict = DecideCountdown([&](CountdownFact fact) {
    switch (fact) {
      case CountdownFact::kNoText:
        return !ops_.TextAvailable();
      case CountdownFact::kUnreadable:
        read = ops_.ReadClipboardText();
        return !read;
      case CountdownFact::kMarkedSecret:
        return read->secret;
      case CountdownFact::kKnownSecret:
        return Secrets.Holds(read->text);
      case CountdownFact::kHeldDatagramsText:
        return held && held->text == read->text;
      case CountdownFact::kEcho:
        tick = ops_.TickCount();
        return IsEcho(read->text, tick);
    }
    return false;
  });
  switch (verdict) {
    case CountdownVerdict::kNoCopy:
      return std::nullopt;
    case CountdownVerdict::kRememberSecret:
      Secrets.Remember(read->text);
      return std::nullopt;
    case CountdownVerdict::kSend:
      break;
  }
  return UsersText{std::move(read->text), tick};
}

bool SyncRules::IsEcho(std::u16string_view text, std::uint32_t now) const {
  return NetworkTexts.Any(
      [&](const NetworkText& sent) { return sent.text == text && now - sent.tick < kEchoMs; });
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
  const std::optional<CopyRepeats::Due> due = Repeats.Take();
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
// to each other. A clipboard that cannot be read now is written as usual; the write reports
// what is wrong with it.
bool SyncRules::ClipboardHolds(std::u16string_view text) {
  if (!ops_.TextAvailable()) return false;
  try {
    const std::optional<ClipboardText> read = ops_.ReadClipboardText();
    return read && read->text == text;
  } catch (const EClipboardException&) {
    return false;
  } catch (const EPackageTooBig&) {
    return false;  // a longer text than any datagram carries
  }
}

void SyncRules::UDPServerUDPRead(std::string_view data) {
  std::optional<ClipboardDatagram> datagram = DecodeDatagram(data);
  if (datagram) Take(std::move(*datagram));
}

void SyncRules::Take(ClipboardDatagram datagram, ClipboardRead read) {
  const auto id = static_cast<std::uint64_t>(datagram.id);
  const DatagramVerdict verdict = DecideDatagram([&](DatagramFact fact) {
    switch (fact) {
      case DatagramFact::kOurs:
        return id == LastSendID || RecentSendIDs.Holds(id);
      case DatagramFact::kTakenLately:  // LastReceivedID alone holds the 0 of the start
        return id == LastReceivedID || RecentReceivedIDs.Holds(id) ||
               (Held && static_cast<std::uint64_t>(Held->id) == id);
      case DatagramFact::kUsersCopyWaits:
        return CopyWaits;
      case DatagramFact::kClipboardHoldsIt:
        return read == ClipboardRead::kAsk && ClipboardHolds(datagram.text);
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
  // Set before writing: the write's change notification must find the flag set.
  const bool previousIgnore = IgnoreClipboardChange;
  IgnoreClipboardChange = true;
  try {
    ops_.WriteClipboardText(text);
  } catch (const EClipboardException&) {
    // Nothing was written: no notification will come to consume the flag. (After EOutOfResources
    // the clipboard was emptied, and that notification still comes.)
    IgnoreClipboardChange = previousIgnore;
    throw;
  }
  NoteNetworkText(text);
}

void SyncRules::DropPendingText() {
  Pending.reset();
  ops_.SetRetryTimerEnabled(false);
}

}  // namespace tavelin
