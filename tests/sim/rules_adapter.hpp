#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_clipboard.hpp"
#include "sync/sync_operations.hpp"
#include "sync/sync_rules.hpp"

namespace tavelin::sim {

// What a simulated host gives the program besides its clipboard: the clock, the window's queue,
// the timers and the network.
class HostServices {
 public:
  virtual std::uint32_t TickCount() = 0;
  virtual void PostClipboardTextChanged() = 0;
  virtual void SetTimerEnabled(bool enabled) = 0;
  virtual void SetRetryTimerEnabled(bool enabled) = 0;
  virtual void StartRepeatTimer(std::uint32_t delayMs) = 0;
  virtual void StopRepeatTimer() = 0;
  virtual void Broadcast(std::string_view datagram) = 0;

 protected:
  ~HostServices() = default;
};

// The one place where the simulation meets the sync rules, wired as the main window wires them:
// when the rules' interface changes, only this class follows.
class RulesAdapter final : private SyncOperations {
 public:
  RulesAdapter(HostServices& services, DesktopClipboard& clipboard)
      : services_(services), clipboard_(clipboard) {}

  // As the window's creation: the settle timer counts from the start, then watching begins.
  void Start();
  void WMClipboardTextChanged() { rules_.WMClipboardTextChanged(); }
  void TimerTimer() { rules_.TimerTimer(); }
  void RetryTimerTimer() { rules_.RetryTimerTimer(); }
  void RepeatTimerTimer() { rules_.RepeatTimerTimer(); }
  void UDPServerUDPRead(std::string_view data) { rules_.UDPServerUDPRead(data); }

 private:
  void WriteClipboardText(std::u16string_view text) override { clipboard_.WriteText(text); }
  std::uint32_t TickCount() override { return services_.TickCount(); }
  void PostClipboardTextChanged() override { services_.PostClipboardTextChanged(); }
  void SetTimerEnabled(bool enabled) override { services_.SetTimerEnabled(enabled); }
  void SetRetryTimerEnabled(bool enabled) override { services_.SetRetryTimerEnabled(enabled); }
  void StartRepeatTimer(std::uint32_t delayMs) override { services_.StartRepeatTimer(delayMs); }
  void StopRepeatTimer() override { services_.StopRepeatTimer(); }
  void Broadcast(std::string_view datagram) override { services_.Broadcast(datagram); }

  HostServices& services_;
  DesktopClipboard& clipboard_;
  SyncRules rules_{*this};
};

inline void RulesAdapter::Start() {
  services_.SetTimerEnabled(true);
  // Watching reports the clipboard as it stands first; the flag consumes that report, and the
  // start-up's countdown judges it.
  rules_.IgnoreNextClipboardChange();
  clipboard_.HearChanges([this](std::uint32_t at) { rules_.ClipboardChangeHeard(at); });
  clipboard_.Watch([this](const ClipboardChange& change) { rules_.ClipboardChanged(change); });
}

}  // namespace tavelin::sim
