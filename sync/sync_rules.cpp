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
// ends when it is replaced. So the next change that offers text counts as that secret, and is
// remembered rather than sent, when it comes within kSecretTakeoverMs of finding the source
// gone: the takeover has happened by then, and its notification is already on its way. A later
// change is the user's own copy and goes out as usual; so does every change after the takeover.
constexpr std::uint32_t kSecretTakeoverMs = 500;

// How long a received text waits for a clipboard that another program holds open. Those that
// hold it do so for a moment (a second was seen); a text that lands much later than it was sent
// would surprise the user more than its loss, which is then shown.
constexpr std::uint32_t kPendingMs = 5000;

}  // namespace

void SyncRules::ClipboardChanged() {
  if (IgnoreClipboardChange) {
    IgnoreClipboardChange = false;
    return;
  }
  DropPendingText();  // a copy made meanwhile wins over a text still waiting to be written
  if (!ops_.TextAvailable()) return;
  const std::optional<std::uint32_t> lostAt = std::exchange(SecretLostAt, std::nullopt);
  // Remembered now, while the mark is there: a clipboard manager may take the text over without
  // it before the countdown ends.
  if (const std::optional<SecretMark> secret = ops_.SecretClipboardText()) {
    if (secret->text) {
      Secrets.Remember(*secret->text);
    } else {
      SecretLostAt = ops_.TickCount();  // what replaced it is a change of its own
    }
    return;
  }
  if (lostAt && ops_.TickCount() - *lostAt <= kSecretTakeoverMs) {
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

// A repeat whose send fails shows its error as the first send's would; the repeats after it are
// dropped, so that one copy brings at most one box.
void SyncRules::RepeatTimerTimer() {
  ops_.StopRepeatTimer();
  const std::optional<CopyRepeats::Due> due = Repeats.Take();
  if (!due) return;
  ops_.Broadcast(due->datagram);
  if (due->next_delay) ops_.StartRepeatTimer(*due->next_delay);
}

void SyncRules::CancelRepeats() {
  Repeats.Cancel();
  ops_.StopRepeatTimer();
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
