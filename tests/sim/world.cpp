/*
 * Plays one schedule in simulated time and gathers what came of it. Starts, actions and arrivals
 * are events in a heap: Run queues the first two, then takes the earliest event, moves the clock
 * to its time and runs it, which may queue more through At. Perform turns actions into calls on a
 * Host, and Broadcast turns a datagram into an arrival at each host it reaches. RunSchedule builds
 * the schedule and the World from the same seed and hands back the ledger's findings.
 */
#include "tests/sim/world.hpp"

#include <algorithm>
#include <functional>
#include <string>

namespace tavelin::sim {

const char* InvariantName(Invariant invariant) {
  switch (invariant) {
    case Invariant::kInvented:
      return "nothing invented";
    case Invariant::kLost:
      return "nothing lost";
    case Invariant::kBackwards:
      return "never backwards";
    case Invariant::kOnce:
      return "once";
  }
  return "?";
}

// Having no default case lets a compiler's switch warning name an enumerator left out here; a
// value outside the enum ends at "?".
const char* FaultClassName(FaultClass fault) {
  switch (fault) {
    case FaultClass::kWaylandRestoreInOneDispatch:
      return "Wayland: loss and restore in one dispatch";
    case FaultClass::kKlipperLateRestore:
      return "X11: restore more than 3 s after the loss";
    case FaultClass::kDatagramDuringCountdown:
      return "older datagram during the countdown";
    case FaultClass::kDatagramOverUnheardCopy:
      return "busy main thread writes a datagram over a copy not yet heard of";
    case FaultClass::kHangingOwner:
      return "hanging owner freezes the main thread";
    case FaultClass::kLateManagers:
      return "managers set each copy again 2.8 s late";
    case FaultClass::kOlderDatagramAfterOwnSend:
      return "older datagram after the own copy went out";
    case FaultClass::kEchoOfReceivedText:
      return "echo of a received text";
    case FaultClass::kRestoreSent:
      return "another restore goes out";
    case FaultClass::kSecretSent:
      return "a password goes out";
    case FaultClass::kStaleRepeat:
      return "repeat of an older copy";
    case FaultClass::kBusyPastEchoMoment:
      return "busy main thread: a manager's copy passes the echo moment";
    case FaultClass::kOlderFromThirdHost:
      return "older datagram after a newer one from a third host";
    case FaultClass::kUnaskedSecretSent:
      return "a password replaced before its mark was asked goes out";
    case FaultClass::kRestoreAfterRestart:
      return "restore after a restart goes out";
    case FaultClass::kPasswordUnread:
      return "a password whose text could not be read goes out later";
    case FaultClass::kCountdownReadsTakeover:
      return "a running countdown sends a password's takeover";
    case FaultClass::kTwoWritesOneFlag:
      return "Wayland: two writes before their announcements";
    case FaultClass::kSecretAtStart:
      return "a password there at start goes out";
    case FaultClass::kRestoreMeasuredLate:
      return "Wayland: busy main thread dates a restore late";
    case FaultClass::kOwnDatagramApplied:
      return "own datagram applied";
    case FaultClass::kAppliedTwice:
      return "one datagram applied twice";
    case FaultClass::kPendingOverCopy:
      return "a text kept waiting lands over a newer copy";
    case FaultClass::kFlagTakenByEarlierChange:
      return "Wayland: a change still being read takes the flag of a write after it";
    case FaultClass::kBoundedWaitDelaysRepeat:
      return "Windows: the 1 s wait for a hung owner delays a repeat";
    case FaultClass::kHeldAfterFailedRead:
      return "a held datagram lands over the copy whose read failed (clipboard held open)";
    case FaultClass::kSentBeforeAnnounced:
      return "a copy replaced a moment before the countdown's end goes out";
    case FaultClass::kCountdownReadFailed:
      return "the countdown's read fails (clipboard held open): the copy never goes out";
    case FaultClass::kHeldNewerThanCopy:
      return "a datagram held by a countdown that began late was the newer copy";
    case FaultClass::kHeldBehindBusyThread:
      return "busy main thread: a newer datagram handed over after an older copy's change step is "
             "held";
    case FaultClass::kDatagramOverStartText:
      return "a datagram during the start-up's countdown replaces the text there at start";
    case FaultClass::kDatagramOverHungCopy:
      return "an older datagram lands over a copy whose owner hangs";
    case FaultClass::kDatagramOverPassword:
      return "an older datagram lands over a password just copied";
    case FaultClass::kDatagramOverCopyBeingRead:
      return "a datagram lands while the newer copy is still being read";
    case FaultClass::kDatagramOverGoneCopy:
      return "a datagram lands on the emptied clipboard, the newer copy gone before it was read";
    case FaultClass::kSecretDatedLate:
      return "Wayland: busy main thread dates a lost password late, a copy kept as its takeover";
    case FaultClass::kDatagramOverHeardCopy:
      return "a datagram lands while a copy the rules were told of is still being read";
    case FaultClass::kDatagramRightAfterHungCopy:
      return "a datagram handed over within a countdown of a copy whose owner hangs lands over it";
    case FaultClass::kOther:
      return "other";
    case FaultClass::kUnaskableCopy:
      return "copy replaced before its mark was asked (the secret wins)";
  }
  return "?";
}

// The seed is changed before it goes to rng_, so the World's draws are not seeded with the number
// that MakeSchedule used. The ledger learns the number of hosts before the first Host is built, as
// each Host receives this World while the constructor is still running.
World::World(std::uint64_t seed, const Schedule& schedule, bool traced)
    : tracing(traced), rng_(seed ^ 0x5DEECE66Du), schedule_(schedule) {
  ledger.AddHosts(schedule.hosts.size());
  for (std::size_t i = 0; i < schedule.hosts.size(); ++i)
    hosts_.push_back(std::make_unique<Host>(*this, static_cast<int>(i), schedule.hosts[i]));
}

// A time already past becomes now_: at 500, At(480) queues for 500, so the clock does not run
// back. order_ numbers the events as they are queued, which tells two of the same time apart.
// std::greater turns the heap round, so front() is the smallest event; Run must pass the same
// comparison.
void World::At(Time at, std::function<void()> event) {
  events_.push_back(Event{at < now_ ? now_ : at, order_++, std::move(event)});
  std::push_heap(events_.begin(), events_.end(), std::greater<>());
}

// One counter serves all hosts and kinds, so no two texts of a run are alike: the first, if a copy
// on host 2, is "c1@2". Widening char by char to char16_t is right only for ASCII, so kind must be
// ASCII.
std::u16string World::NewText(const char* kind, int host) {
  const std::string text =
      std::string(kind) + std::to_string(++texts_) + "@" + std::to_string(host);
  return std::u16string(text.begin(), text.end());
}

void World::Run() {
  for (std::size_t i = 0; i < hosts_.size(); ++i)
    At(schedule_.hosts[i].startAt, [this, i] { hosts_[i]->StartProgram(); });
  // The events hold a reference to the action, so schedule_.actions must not change while the run
  // lasts.
  for (const Action& action : schedule_.actions)
    At(action.at, [this, &action] { Perform(action); });
  while (!events_.empty() && events_.front().at <= schedule_.end) {
    // Taken off the heap before it runs: running it may push more.
    std::pop_heap(events_.begin(), events_.end(), std::greater<>());
    Event event = std::move(events_.back());
    events_.pop_back();
    now_ = event.at;
    event.run();
  }
  // The last event may have run earlier; the check is made as of the schedule's end.
  now_ = schedule_.end;
  ledger.CheckQuiet();
}

void World::Perform(const Action& a) {
  Host& h = host(a.host);
  switch (a.kind) {
    case ActionKind::kCopy:
      h.UserCopies(NewText("c", a.host), false, 0);
      break;
    case ActionKind::kSecret:
      // A serial of 0 queues no end. Otherwise the end names its copy by the serial, as other
      // copies may have been made by then.
      if (const std::uint64_t serial = h.UserCopies(NewText("pw", a.host), true, 0)) {
        At(now_ + a.duration, [&h, serial, end = a.secretEnd] { h.SecretEnds(serial, end); });
      }
      break;
    case ActionKind::kOwnerQuits:
      h.OwnerQuits();
      break;
    case ActionKind::kHangingCopy:
      h.UserCopies(NewText("hang", a.host), false, a.duration);
      break;
    case ActionKind::kStall:
      h.Stall(a.duration);
      break;
    case ActionKind::kHold:
      h.Hold(a.duration);
      break;
    case ActionKind::kRestart:
      // A second restart that falls into the pause of the first is dropped, so the program is not
      // started twice.
      if (!h.up()) break;
      // A main thread that waits for another program ends when it is free again.
      if (h.busyUntil() > now_) {
        // The whole action is tried again later, so the pause counts from the real stop: due at
        // 8000, busy until 9500 and with a duration of 1000, the program stops at 9500 and starts
        // at 10500.
        At(h.busyUntil(), [this, &a] { Perform(a); });
        break;
      }
      h.StopProgram();
      At(now_ + a.duration, [&h] { h.StartProgram(); });
      break;
    case ActionKind::kSendFails:
      h.FailNextSend();
      break;
    case ActionKind::kBurst:
      // a.host plays no part: each host copies, at a random offset of its own. The text is named
      // when the event runs, so the numbers follow the order of the copies.
      for (std::size_t i = 0; i < hosts_.size(); ++i) {
        At(now_ + static_cast<Time>(Random(30)),
           [this, i] { hosts_[i]->UserCopies(NewText("c", static_cast<int>(i)), false, 0); });
      }
      break;
  }
}

// Decides for each receiver apart whether the datagram is lost and when it arrives, so one may
// reach some hosts and not others. The sender gets its own datagram too, without loss. The random
// extra can swap two datagrams: sent at 100 and 101 with a delay of 5, they arrive at 107 and 106
// if Random gives 2 and then 0. The payload is captured by value because it is used after this
// call has returned.
void World::Broadcast(int sender, const std::string& payload) {
  const Time departs = host(sender).Now();
  for (std::size_t r = 0; r < hosts_.size(); ++r) {
    Host& receiver = *hosts_[r];
    if (static_cast<int>(r) != sender && Chance() < receiver.config().loss) continue;
    const Time arrives = departs + receiver.config().netDelay + static_cast<Time>(Random(3));
    At(arrives, [&receiver, sender, payload] { receiver.Arrives(sender, payload); });
  }
}

Outcome RunSchedule(std::uint64_t seed, const RunOptions& options) {
  const Schedule schedule = MakeSchedule(seed);
  World world(seed, schedule, options.trace);
  world.Run();
  Outcome outcome;
  outcome.seed = seed;
  outcome.violations = std::move(world.ledger.violations);
  outcome.unaskable = world.ledger.unaskableExcused;
  outcome.unordered = world.ledger.unorderedExcused;
  // Asks outcome, not the ledger, whose list was moved from above.
  if (options.trace || !outcome.violations.empty()) {
    outcome.report = "seed " + std::to_string(seed) + "\n" + Describe(schedule) + world.trace;
  }
  return outcome;
}

}  // namespace tavelin::sim
