#pragma once

#include <cstdint>
#include <string_view>

namespace tavelin {

// What the sync rules ask of the desktop and the network. Each platform implements these;
// the rules themselves make no platform call.
class SyncOperations {
 public:
  virtual ~SyncOperations() = default;

  // Replaces the clipboard's contents by the text alone. Throws EClipboardException when the
  // clipboard cannot be opened (it is then untouched), EOutOfResources when it was emptied but
  // the text could not be stored. The change it makes reaches the rules as ours
  // (ClipboardChange::Kind::kOurWrite), inside the call or after it.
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
