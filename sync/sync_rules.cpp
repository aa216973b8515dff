#include "sync/sync_rules.hpp"

#include <optional>
#include <string>
#include <utility>

#include "sync/datagram.hpp"
#include "sync/error.hpp"

namespace tavelin {

namespace {

// How long the text that last went over the network counts as an echo when it shows up on the
// clipboard again. Clipboard managers put a text back at once, within a second; the countdown's
// 300 ms and a viewer that passes notifications on late (600 ms seen) come on top. After this
// the same text is a copy of the user's, the way to send a text once more that a machine missed.
// A manager slower than this costs one datagram more, not an exchange: on the other machines
// its text arrives fresh, and their managers' copies of it fall inside their own moment.
constexpr std::uint32_t kEchoMs = 3000;

// A secret whose source is gone before its text could be had was taken over by a clipboard
// manager, most likely: a manager replaces every copy at once, and the source of a password
// ends when it is replaced. So the change that replaced it stays here when it happened within
// kSecretTakeoverMs of the lost one (by the desktop's clock where it tells: a late look at both
// must not make two copies a second apart look like one takeover). It is remembered as the
// secret only when the lost copy was known to be marked; a copy replaced before its marks could
// be asked may have been anything, and the one that took its place is kept back once, not
// forever. A later change is the user's own copy and goes out as usual.
constexpr std::uint32_t kSecretTakeoverMs = 500;

// How long a received text waits for a clipboard that another program holds open. Those that
// hold it do so for a moment (a second was seen); a text that lands much later than it was sent
// would surprise the user more than its loss, which is then shown.
constexpr std::uint32_t kPendingMs = 5000;

// A text that a clipboard manager puts back when the clipboard has lost its owner (the program
// that copied ended, or a password manager emptied it) is no copy of the user's: it is the text
// that went over the network last (the one before a password, which stayed here), and sending
// it again would overwrite what the other machines hold now. Managers put it back at once or
// within half a second of the loss, and more than a second later on a busy machine (Klipper,
// seen). So that text, when it comes within kRestoreMs of the clipboard losing its owner, with
// no copy in between, stays here, also when the user copied it then; any other text, and any
// text later, goes out as usual.
constexpr std::uint32_t kRestoreMs = 3000;

}  // namespace

void SyncRules::ClipboardChanged() {
  if (IgnoreClipboardChange) {
    IgnoreClipboardChange = false;
    return;
  }
  DropPendingText();  // a copy made meanwhile wins over a text still waiting to be written
  const ChangeTimes times = ops_.ClipboardChangeTimes();
  // The clipboard losing its owner is no copy. Looked at late (a busy machine), the clipboard may
  // hold a manager's restore already: that is judged at its own change.
  if (times.ownerLost) return;
  if (!ops_.TextAvailable()) return;
  const std::uint32_t changedAt = times.changedAt ? *times.changedAt : ops_.TickCount();
  const std::optional<LostSecret> lost = std::exchange(SecretLost, std::nullopt);
  // Remembered now, while the mark is there: a clipboard manager may take the text over without
  // it before the countdown ends.
  if (const std::optional<SecretMark> secret = ops_.SecretClipboardText()) {
    if (secret->text) {
      Secrets.Remember(*secret->text);
    } else {
      // What replaced it is a change of its own.
      SecretLost = LostSecret{changedAt, secret->certain};
    }
    return;
  }
  if (times.changedAt && times.emptiedAt && *times.changedAt - *times.emptiedAt <= kRestoreMs &&
      LastNetworkText && ops_.ChangedClipboardText() == LastNetworkText) {
    return;
  }
  if (lost && changedAt - lost->at <= kSecretTakeoverMs) {
    if (!lost->certain) return;
    if (std::optional<std::u16string> takeover = ops_.ChangedClipboardText())
      Secrets.Remember(*takeover);
    return;
  }
  ops_.PostClipboardTextChanged();
}

// Enabling a running timer does not restart it, so the text goes out 300 ms after the first
// change of a burst, carrying whatever the clipboard holds by then.
void SyncRules::WMClipboardTextChanged() {
  ops_.SetTimerEnabled(true);
}

void SyncRules::TimerTimer() {
  ops_.SetTimerEnabled(false);
  if (!ops_.TextAvailable()) return;
  std::optional<ClipboardText> read = ops_.ReadClipboardText();
  if (!read) return;  // nothing that can be told from a failed read
  if (read->secret) {
    Secrets.Remember(read->text);
    return;
  }
  if (Secrets.Holds(read->text)) return;
  const std::uint32_t tick = ops_.TickCount();
  if (read->text == LastNetworkText && tick - LastNetworkTick < kEchoMs) return;
  const std::string datagram = EncodeDatagram(tick, read->text);
  CheckReceivable(datagram);  // before anything goes out, so the user hears of it
  LastSendID = tick;
  RecentSendIDs.Add(tick);
  CancelRepeats();
  ops_.Broadcast(datagram);
  LastNetworkText = std::move(read->text);
  LastNetworkTick = tick;
  ops_.StartRepeatTimer(Repeats.Start(datagram));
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
  const auto datagram = DecodeDatagram(data);
  if (!datagram) return;
  const auto id = static_cast<std::uint64_t>(datagram->id);
  if (id == LastSendID || RecentSendIDs.Holds(id)) return;  // our own broadcast
  // A repeat of a datagram applied lately (LastReceivedID alone holds the 0 of the start).
  if (id == LastReceivedID || RecentReceivedIDs.Holds(id)) return;
  // A newer text than our last copy: its late repeats would put the older one back everywhere.
  // Also when the write fails below: the other hosts have the newer text.
  CancelRepeats();
  if (ClipboardHolds(datagram->text)) {
    LastReceivedID = id;
    RecentReceivedIDs.Add(id);
    LastNetworkText = datagram->text;
    LastNetworkTick = ops_.TickCount();
    DropPendingText();  // this text is newer, and it is there already
    return;
  }
  const std::uint64_t previousReceivedId = LastReceivedID;
  const auto previousRecent = RecentReceivedIDs;
  LastReceivedID = id;
  RecentReceivedIDs.Add(id);
  DropPendingText();  // this text is newer
  try {
    WriteReceivedText(datagram->text);
  } catch (const EClipboardException&) {
    // Another program holds the clipboard: the text waits for it. Its ID stays recorded, so a
    // late repeat of an older datagram cannot take its place.
    Pending = PendingText{datagram->text, ops_.TickCount()};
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
  LastNetworkText = text;
  LastNetworkTick = ops_.TickCount();
}

void SyncRules::DropPendingText() {
  Pending.reset();
  ops_.SetRetryTimerEnabled(false);
}

}  // namespace tavelin
