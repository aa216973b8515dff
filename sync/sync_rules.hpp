#pragma once

#include <cstdint>
#include <string_view>

#include "sync/sync_operations.hpp"

namespace tavelin {

// Decides which clipboard texts go out and which received texts are applied, and keeps the
// two directions from feeding each other. Runs on the main thread only; catches no error.
class SyncRules {
 public:
  explicit SyncRules(SyncOperations& ops) : ops_(ops) {}

  // The clipboard change step: once for every clipboard change notification.
  void ClipboardChanged();
  // Handler of WM_CLIPBOARDTEXTCHANGED.
  void WMClipboardTextChanged();
  // The settle timer's countdown has ended.
  void TimerTimer();
  // A datagram arrived on the sync port.
  void UDPServerUDPRead(std::string_view data);

  // The next change notification is the system's answer to joining the viewer chain.
  void IgnoreNextClipboardChange() { IgnoreClipboardChange = true; }

  std::uint64_t lastSendId() const { return LastSendID; }
  std::uint64_t lastReceivedId() const { return LastReceivedID; }
  bool ignoringClipboardChange() const { return IgnoreClipboardChange; }

 private:
  SyncOperations& ops_;
  std::uint64_t LastSendID = 0;
  std::uint64_t LastReceivedID = 0;
  bool IgnoreClipboardChange = false;
};

}  // namespace tavelin
