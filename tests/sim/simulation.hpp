#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavelin::sim {

// What must hold after every schedule, judged by the simulation's own clock.
enum class Invariant {
  kInvented,   // every text that goes out was copied by the user on that host, and is no secret
  kLost,       // after a quiet time every host holds the newest copy made anywhere
  kBackwards,  // no host applies (or sends) a text older than one it holds or has sent
  kOnce,       // one ID per copy, at most 4 sends within 2 s
};
inline constexpr std::size_t kInvariantCount = 4;

// What a violation shows, named by the program or the moment that brought it about.
enum class FaultClass {
  kWaylandRestoreInOneDispatch,  // the clipboard's emptying and a manager's restore in one dispatch
  kKlipperLateRestore,           // X11: a restore more than 3 s after the owner went
  kDatagramDuringCountdown,      // an older datagram lands while a newer copy waits its countdown
  kDatagramOverUnheardCopy,    // a busy main thread writes a datagram over a copy not yet heard of
  kHangingOwner,               // an owner that hangs on a read freezes the main thread
  kLateManagers,               // managers that set each copy again 2.8 s late
  kOlderDatagramAfterOwnSend,  // an older datagram lands after this host sent a newer copy
  kEchoOfReceivedText,         // a received text goes out again
  kRestoreSent,                // any other restore of a manager goes out
  kSecretSent,                 // a password goes out
  kStaleRepeat,                // a repeat of an older copy after a newer one went over the wire
  kBusyPastEchoMoment,         // load delays a manager's copy of the last text past the echo moment
  kOlderFromThirdHost,         // an older copy's datagram after a newer one from a third host
  kUnaskedSecretSent,          // a password replaced before its mark was asked goes out (Windows)
  kRestoreAfterRestart,        // a restore of a text that went over the network before a restart
  kSecretAtStart,              // a password on the clipboard at start, taken over, goes out
  kPasswordUnread,             // a password whose text could not be read goes out later
  kCountdownReadsTakeover,     // a running countdown sends a password's takeover kept back
  kTwoWritesOneFlag,           // Wayland: two writes before their announcements, one flag
  kRestoreMeasuredLate,        // Wayland: a busy main thread dates a restore past the limit
  kOwnDatagramApplied,         // a host applies its own datagram
  kAppliedTwice,               // a host applies one datagram twice
  kPendingOverCopy,            // a text kept waiting lands over a newer copy
  kDatagramOverCopyBeingRead,  // a datagram lands while the newer copy is still being read
  kDatagramOverPassword,       // an older datagram lands over a password just copied
  kDatagramOverHungCopy,       // an older datagram lands over a copy whose owner hangs
  kDatagramOverStartText,      // a datagram during the start-up's countdown replaces its text
  kFlagTakenByEarlierChange,   // Wayland: a change still being read takes a later write's flag
  kBoundedWaitDelaysRepeat,    // Windows: the 1 s wait for a hung owner delays a repeat
  kHeldAfterFailedRead,        // a held datagram lands over the copy whose read failed
  kSentBeforeAnnounced,        // a copy replaced a moment before the countdown's end goes out
  kHeldNewerThanCopy,          // a datagram held by a countdown that began late was the newer
  kCountdownReadFailed,        // the countdown's read fails (clipboard held open): copy stays here
  kDatagramOverGoneCopy,       // a datagram lands on the emptied clipboard; its copy was never had
  kSecretDatedLate,            // Wayland: load dates a lost password late; a copy is its takeover
  kHeldBehindBusyThread,   // a newer datagram handed over late, held by an older copy's countdown
  kDatagramOverHeardCopy,  // a datagram lands while a copy the rules were told of is being read
  kDatagramRightAfterHungCopy,  // a datagram right after a copy whose owner hangs lands over it
  kOther,
  // Not a fault: a copy replaced before anyone could ask it for its mark may have been a password,
  // and the secret wins over nothing lost. Counted apart, never a failure.
  kUnaskableCopy,
};
inline constexpr std::size_t kFaultClassCount =
    static_cast<std::size_t>(FaultClass::kUnaskableCopy) + 1;

const char* InvariantName(Invariant invariant);
const char* FaultClassName(FaultClass fault);

struct Violation {
  Invariant invariant;
  FaultClass fault;
  std::int64_t at;  // simulated ms
  int host;
  std::string what;
};

struct Outcome {
  std::uint64_t seed = 0;
  std::vector<Violation> violations;
  // Some copy was replaced before its marks could be asked, and a loss that followed was excused.
  bool unaskable = false;
  // A host applied an older copy's datagram after a newer copy, its ID new there: by its ID (the
  // sender's tick count at sending) it cannot be told from a newer copy's first send.
  bool unordered = false;
  // The schedule, and with RunOptions::trace what happened, for a failing seed's report.
  std::string report;
};

struct RunOptions {
  bool trace = false;
};

// One schedule, decided wholly by `seed`: hosts, desktops, programs, faults and copies, run with
// the real sync rules against the models of the desktops.
Outcome RunSchedule(std::uint64_t seed, const RunOptions& options = {});

}  // namespace tavelin::sim
