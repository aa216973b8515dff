#pragma once

namespace tavelin {

// What the claim on the sync port asks of the program around it.
class PortClaimOperations {
 public:
  virtual ~PortClaimOperations() = default;

  // Binds the sync port and starts listening; false when another program holds it. Any other
  // failure throws.
  virtual bool BindSyncPort() = 0;
  // Lets the port go; another session's Tavelin may take it.
  virtual void ReleaseSyncPort() = 0;
  // While enabled, BindRetryTimer runs every few seconds.
  virtual void SetBindRetryEnabled(bool enabled) = 0;
  // The tray icon says whether this session's Tavelin syncs, or another session's does.
  virtual void ShowSyncingHere(bool here) = 0;
};

// Several sessions on one machine (fast user switching, a second login, a Remote Desktop
// server) each start a Tavelin, and only one of them can hold the sync port. The one in the
// session the user sits in front of holds it; where the system does not say which that is, the
// first one keeps it. The others wait without a word and take the port as soon as it is free.
// A second start in the same session is an error, as it always was.
class PortClaim {
 public:
  explicit PortClaim(PortClaimOperations& operations) : ops_(operations) {}

  // At start-up. `sessionHasTavelin`: this session runs a Tavelin already, which holds the port
  // or waits for it; this start then fails with ECouldNotBindSocket. `inFront`: what the system
  // says of this session, true where it says nothing.
  void Start(bool sessionHasTavelin, bool inFront);
  // The retry timer's tick while waiting: takes the port if it has come free.
  void BindRetryTimer();
  // The system says the user now sits in front of this session, or has left it for another.
  void SessionInFront(bool inFront);

  // Only the holder sends: a waiting Tavelin's copies go nowhere.
  bool Held() const { return state_ == State::kHolding; }

 private:
  enum class State { kStarting, kHolding, kWaiting, kAway };

  void TryToTake();
  void Enter(State state);

  PortClaimOperations& ops_;
  State state_ = State::kStarting;
};

}  // namespace tavelin
