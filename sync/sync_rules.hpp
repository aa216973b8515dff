#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sync/change_decision.hpp"
#include "sync/clipboard_change.hpp"
#include "sync/copy_repeats.hpp"
#include "sync/countdown_decision.hpp"
#include "sync/datagram.hpp"
#include "sync/recent_values.hpp"
#include "sync/secret_texts.hpp"
#include "sync/sync_operations.hpp"

namespace tavelin {

// Decides which clipboard texts go out and which received texts are applied, and keeps the
// two directions from feeding each other. Runs on the main thread only; catches only the errors
// it says it drops or waits out.
class SyncRules {
 public:
  explicit SyncRules(SyncOperations& ops) : ops_(ops) {}

  // The clipboard change step: once for every clipboard change notification, with the change as
  // the desktop captured it.
  void ClipboardChanged(const ClipboardChange& change);
  // The desktop has heard of someone else's change, made at `at`, whose contents it is still
  // reading; the change itself follows through ClipboardChanged.
  void ClipboardChangeHeard(std::uint32_t at);
  // Handler of WM_CLIPBOARDTEXTCHANGED.
  void WMClipboardTextChanged();
  // The settle timer's countdown has ended.
  void TimerTimer();
  // The repeat timer's countdown has ended: the copy sent last goes out once more. A failed
  // repeat is dropped and ends the copy's repeats.
  void RepeatTimerTimer();
  // A datagram arrived on the sync port.
  void UDPServerUDPRead(std::string_view data);
  // The retry timer's tick: a received text that another program kept from the clipboard is
  // tried again. Throws the write's error when it has been pending for too long.
  void RetryTimerTimer();

  // The next report of the clipboard as it stands is the system's answer to joining the viewer
  // chain.
  void IgnoreNextClipboardChange() { IgnoreClipboardChange = true; }

  std::uint64_t lastSendId() const { return LastSendID; }
  std::uint64_t lastReceivedId() const { return LastReceivedID; }
  bool ignoringClipboardChange() const { return IgnoreClipboardChange; }

 private:
  // Writes a received text with the flag set for the write's notification. Throws as the write
  // does; when the clipboard could not be opened, nothing was written and the flag is as before.
  void WriteReceivedText(const std::u16string& text);
  void DropPendingText();
  void CancelRepeats();
  bool ClipboardHolds(std::u16string_view text) const;
  bool Holds(ChangeFact fact, const ClipboardChange& change) const;
  void JudgeChange(const ClipboardChange& change);
  void Take(ClipboardDatagram datagram, std::uint32_t handedOverAt);
  CountdownVerdict UsersCopy(const std::optional<ClipboardDatagram>& held);
  void NoteNetworkText(std::u16string text);
  bool IsEcho(std::u16string_view text, std::uint32_t at) const;

  SyncOperations& ops_;
  std::uint64_t LastSendID = 0;
  // LastSendID and the few sent before it: a repeat of our own older copy that we hear only
  // after sending a newer one is still ours.
  RecentValues<std::uint64_t, 8> RecentSendIDs;
  CopyRepeats Repeats;
  // The ID of the datagram applied last; 0 before the first.
  std::uint64_t LastReceivedID = 0;
  // LastReceivedID and the few taken before it: applied, or found older than a copy of the
  // user's. A host with two adapters on one LAN hears every datagram twice, and a third host's
  // datagram may come between the two: the late copy must not put the older text back. Eight
  // are more copies than several hosts make at one moment.
  RecentValues<std::uint64_t, 8> RecentReceivedIDs;
  bool IgnoreClipboardChange = false;
  // Our writes whose report has not come back yet, and what the last of them left on the
  // clipboard (nothing when it emptied the clipboard but stored no text): until they are back,
  // the change reported last is older than what the clipboard holds.
  int WritesUnreported = 0;
  std::optional<std::u16string> Written;
  std::uint32_t WrittenAt = 0;  // tick count of the last write
  // The change reported last: what the clipboard holds as far as this host knows. The countdown
  // judges it, and a received text that it holds is not written again.
  std::optional<ClipboardChange> Latest;
  // The change step counted Latest as the user's copy (or it is the clipboard as it stood at
  // the start); see kCountdownRules.
  bool LatestCounted = false;
  // The texts that went over the network lately as this machine saw them (those sent, and those
  // applied from a datagram or found there already), each with the tick count when it did: the
  // echoes of kCountdownRules, and the restore of kChangeRules (the newest).
  struct NetworkText {
    std::u16string text;
    std::uint32_t tick;
  };
  RecentValues<NetworkText, 8> NetworkTexts;
  // A change counted as the user's copy waits for the settle countdown, from the change step on
  // (the countdown at start-up is for no change).
  bool CopyWaits = false;
  // Changes heard of whose contents are still being read: each may be the user's copy, and a
  // datagram is held for them as for a countdown.
  int ChangesBeingRead = 0;
  // When the change that began the countdown, or the one heard of last, was made (the change's
  // own time).
  std::uint32_t CopyAt = 0;
  // The user copied a password during the countdown: it stays here, and what was held is older.
  bool PasswordWaits = false;
  // A datagram that arrived while a copy of the user's waited; see kDatagramRules.
  std::optional<ClipboardDatagram> Held;
  std::uint32_t HeldAt = 0;  // tick count when it was handed over
  // A received text that could not be written yet: another program held the clipboard open
  // (managers, remote-desktop helpers and Office do for a moment). Only the newest is kept, a
  // change of the clipboard by anyone else (the user's copy) drops it, and so does its time
  // running out (kPendingMs).
  struct PendingText {
    std::u16string text;
    std::uint32_t since;  // tick count of its first try
  };
  std::optional<PendingText> Pending;
  SecretTexts Secrets;
  // A secret whose source was found gone before its text could be had, until the change that
  // replaced it has been seen; see kChangeRules.
  struct LostSecret {
    std::uint32_t at;  // when its change happened
    bool certain;      // it was seen marked; else it was replaced before it could be asked
  };
  std::optional<LostSecret> SecretLost;
};

}  // namespace tavelin
