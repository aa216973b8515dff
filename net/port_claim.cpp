#include "net/port_claim.hpp"

#include "sync/error.hpp"

namespace tavelin {

void PortClaim::Start(bool sessionHasTavelin, bool inFront) {
  // That Tavelin holds the port or waits for it; either way this one could never have it. Said
  // with the bind error, the same whether or not the port happens to be free this moment.
  if (sessionHasTavelin) {
    throw ECouldNotBindSocket(
        "Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet.");
  }
  if (inFront) {
    TryToTake();
  } else {
    Enter(State::kAway);
  }
}

// An error other than the port being taken is shown once, not every few seconds: the retries
// stop until the session comes to the front again.
void PortClaim::BindRetryTimer() {
  if (state_ != State::kWaiting) return;
  try {
    TryToTake();
  } catch (...) {
    Enter(State::kAway);
    throw;
  }
}

// The session that goes to the back lets the port go at once, so that the one coming to the
// front finds it free; that one may hear of the switch first, and then takes the port at its
// next retry.
void PortClaim::SessionInFront(bool inFront) {
  if (inFront) {
    if (state_ == State::kAway) TryToTake();
    return;
  }
  if (state_ == State::kHolding) ops_.ReleaseSyncPort();
  if (state_ == State::kHolding || state_ == State::kWaiting) Enter(State::kAway);
}

// A failure other than the port being taken leaves the state as it was; at start-up it ends
// the start.
void PortClaim::TryToTake() {
  Enter(ops_.BindSyncPort() ? State::kHolding : State::kWaiting);
}

void PortClaim::Enter(State state) {
  const bool wasWaiting = state_ == State::kWaiting;
  const bool showedHere = state_ == State::kStarting || state_ == State::kHolding;
  state_ = state;
  if (wasWaiting != (state == State::kWaiting)) ops_.SetBindRetryEnabled(state == State::kWaiting);
  if (showedHere != (state == State::kHolding)) ops_.ShowSyncingHere(state == State::kHolding);
}

}  // namespace tavelin
