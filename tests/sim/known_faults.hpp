#pragma once

#include "tests/sim/simulation.hpp"

namespace tavelin::sim {

// Faults that today's code still has. Their schedules are counted and printed but do not fail
// the test; whoever mends one sets its entry to true, and from then on any schedule of that class
// fails.
struct KnownFault {
  FaultClass fault;
  bool mended;
};
constexpr KnownFault kKnownFaults[] = {
    {FaultClass::kWaylandRestoreInOneDispatch, true},
    {FaultClass::kKlipperLateRestore, true},
    {FaultClass::kDatagramDuringCountdown, true},
    {FaultClass::kHangingOwner, true},
    {FaultClass::kLateManagers, true},
    // Found by the simulation beside those five (docs/simulation.md).
    {FaultClass::kDatagramOverUnheardCopy, false},
    // Their order is excused (IDs cannot be ordered, see Ledger::Applied); what stays is the
    // hosts ending without the newest copy, under the first.
    {FaultClass::kOlderDatagramAfterOwnSend, false},
    {FaultClass::kOlderFromThirdHost, false},
    {FaultClass::kBusyPastEchoMoment, false},
    {FaultClass::kUnaskedSecretSent, false},
    {FaultClass::kSecretAtStart, false},
    {FaultClass::kPasswordUnread, false},
    {FaultClass::kCountdownReadsTakeover, true},
    {FaultClass::kTwoWritesOneFlag, true},
    {FaultClass::kRestoreAfterRestart, false},
    {FaultClass::kRestoreMeasuredLate, false},
    // Left by the merged layers: the change step runs once its copy is read.
    {FaultClass::kDatagramOverCopyBeingRead, false},
    {FaultClass::kDatagramOverPassword, false},
    {FaultClass::kDatagramOverHungCopy, false},
    // No fault: the model dated the text there at start as a copy made then; it was made before,
    // and a datagram during the start-up's countdown is newer (docs/simulation.md).
    {FaultClass::kDatagramOverStartText, true},
    {FaultClass::kFlagTakenByEarlierChange, true},
    {FaultClass::kBoundedWaitDelaysRepeat, true},
    {FaultClass::kHeldAfterFailedRead, false},
    {FaultClass::kSentBeforeAnnounced, false},
    {FaultClass::kHeldNewerThanCopy, false},
    {FaultClass::kCountdownReadFailed, false},
    // Found with the captured value (docs/simulation.md).
    {FaultClass::kDatagramOverGoneCopy, false},
    {FaultClass::kSecretDatedLate, false},
    // Left by holding datagrams for a password's countdown too: only the datagram's arrival
    // time, which the rules do not have, tells it from an older one.
    {FaultClass::kHeldBehindBusyThread, false},
    // The rules hear of a copy before it is read, and a copy whose owner hangs keeps out the
    // datagrams that came right after it: what is left of the two classes above is the asking
    // thread's latency and the datagrams that came later.
    {FaultClass::kDatagramOverHeardCopy, true},
    {FaultClass::kDatagramRightAfterHungCopy, true},
};

inline bool Tolerated(FaultClass fault) {
  if (fault == FaultClass::kUnaskableCopy) return true;
  for (const KnownFault& known : kKnownFaults) {
    if (known.fault == fault) return !known.mended;
  }
  return false;
}

}  // namespace tavelin::sim
