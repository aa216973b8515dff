#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavelin {

// What the sync rules ask of the desktop and the network. Each platform implements these;
// the rules themselves make no platform call.
class SyncOperations {
 public:
  virtual ~SyncOperations() = default;

  // The clipboard offers text. Does not open the clipboard and does not fail.
  virtual bool TextAvailable() = 0;
  // The clipboard's Unicode text up to its first NUL; empty when there is none.
  // Throws EClipboardException when the clipboard cannot be opened.
  virtual std::u16string ReadClipboardText() = 0;
  // Replaces the clipboard's contents by the text alone. Throws EClipboardException when the
  // clipboard cannot be opened (it is then untouched), EOutOfResources when it was emptied but
  // the text could not be stored. Any change causes exactly one change notification.
  virtual void WriteClipboardText(std::u16string_view text) = 0;
  // Milliseconds since the machine started, wrapping after 2^32.
  virtual std::uint32_t TickCount() = 0;
  // Queues WMClipboardTextChanged on the main thread; it runs after the current handler.
  virtual void PostClipboardTextChanged() = 0;
  // Enabling a running settle timer does not restart its countdown.
  virtual void SetTimerEnabled(bool enabled) = 0;
  // One datagram to 255.255.255.255 on the sync port; throws on failure.
  virtual void Broadcast(std::string_view datagram) = 0;
};

}  // namespace tavelin
