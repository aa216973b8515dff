#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelin {

// What a read of the clipboard gave.
struct ClipboardText {
  std::u16string text;
  bool secret = false;  // its source marked it as not to be shared
};

// A secret mark the change step found.
struct SecretMark {
  // nullopt when its source went away before the text could be had (a clipboard manager took
  // it over at once, say).
  std::optional<std::u16string> text;
  // false when the contents were replaced before their marks could be asked: they may have been
  // a password, or any copy.
  bool certain = true;
};

// When a clipboard change happened, on a clock of the desktop's own in milliseconds (X11: the X
// server's time), where the desktop tells; nullopt where it does not.
struct ChangeTimes {
  std::optional<std::uint32_t> changedAt;
  // When the clipboard lost its owner (its program ended or emptied it) right before this change,
  // with no copy in between; on the same clock.
  std::optional<std::uint32_t> emptiedAt;
  // This change is the clipboard losing its owner, where the desktop tells: no copy. A text there
  // by the time it is looked at (a manager's restore) came later, with a change of its own.
  bool ownerLost = false;
};

// What the sync rules ask of the desktop and the network. Each platform implements these;
// the rules themselves make no platform call.
class SyncOperations {
 public:
  virtual ~SyncOperations() = default;

  // The clipboard offers text. Does not open the clipboard and does not fail.
  virtual bool TextAvailable() = 0;
  // The clipboard's Unicode text up to its first NUL, and whether whoever put it there marked it
  // as not to be shared (a password manager): the marks are read in the same access as the text,
  // so a secret copied in between cannot slip through. nullopt when what arrived cannot be told
  // from a failed transfer (an empty transfer on X11 and Wayland): there is nothing to send then.
  // Throws EClipboardException when the text cannot be had (the clipboard cannot be opened, its
  // owner refuses, hangs or goes away), and EPackageTooBig when an unmarked text cannot fit one
  // datagram (kMaxTextSize), before anything of its size is allocated. A secret is never
  // measured: it is remembered, never sent, and a report of its size would say something of it.
  virtual std::optional<ClipboardText> ReadClipboardText() = 0;
  // Asked in the change step, of the contents that this notification is about: the secret mark
  // with the text, when they are marked secret; nullopt otherwise. Looks at the marks alone, and
  // at the text (whole, never measured) only when they are there.
  virtual std::optional<SecretMark> SecretClipboardText() = 0;
  // Asked in the change step, of the contents that this notification is about: their text whole,
  // never measured (it is remembered as a secret, never sent); nullopt when those contents are
  // gone already or hold no text that can be had. Throws EClipboardException as a read does.
  virtual std::optional<std::u16string> ChangedClipboardText() = 0;
  // Asked in the change step: when the change it is about happened. Never throws.
  virtual ChangeTimes ClipboardChangeTimes() = 0;
  // Replaces the clipboard's contents by the text alone. Throws EClipboardException when the
  // clipboard cannot be opened (it is then untouched), EOutOfResources when it was emptied but
  // the text could not be stored. Any change causes a change notification, delivered inside the
  // call unless a viewer that joined later sits ahead of us and passes it on late, or not at all
  // (then the system's own report comes through the message loop).
  virtual void WriteClipboardText(std::u16string_view text) = 0;
  // Milliseconds since the machine started, wrapping after 2^32.
  virtual std::uint32_t TickCount() = 0;
  // Queues WMClipboardTextChanged on the main thread; it runs after the current handler.
  virtual void PostClipboardTextChanged() = 0;
  // Enabling a running settle timer does not restart its countdown.
  virtual void SetTimerEnabled(bool enabled) = 0;
  // The retry timer: while enabled, RetryTimerTimer runs every few hundred milliseconds.
  // Enabling it while it runs does not restart it.
  virtual void SetRetryTimerEnabled(bool enabled) = 0;
  // The repeat timer: RepeatTimerTimer comes once, `delayMs` from now; starting it again starts
  // its countdown anew.
  virtual void StartRepeatTimer(std::uint32_t delayMs) = 0;
  virtual void StopRepeatTimer() = 0;
  // One datagram to 255.255.255.255 on the sync port; throws on failure. With no network to
  // send on, the datagram goes nowhere and nothing is thrown.
  virtual void Broadcast(std::string_view datagram) = 0;
};

}  // namespace tavelin
