/*
 * Models one computer in the simulated world: its clipboard, the users and managers that change
 * it, and the main thread of the program under test. Each change after construction goes through
 * SetContents, which numbers it, records it, shows it to the manager and then to the layer. The
 * layer queues Work, and Pump passes that to the rules inside RunHandler. World time stands still
 * during a handler: waits are summed up and become busy time afterwards. Delayed actions check a
 * serial or run number when they fire, because the clipboard or the program may have changed by
 * then.
 */
#include <algorithm>
#include <utility>

#include "sync/datagram.hpp"
#include "sync/error.hpp"
#include "tests/sim/world.hpp"

namespace tavelin::sim {
namespace {

constexpr Time kSettleMs = 300;  // the window's settle timer
constexpr Time kRetryMs = 250;   // the window's retry timer

// Cuts each UTF-16 unit down to one char, so only ASCII comes out readable. It serves the trace
// lines alone.
std::string Narrow(const std::u16string& text) {
  return std::string(text.begin(), text.end());
}

}  // namespace

// The first text is set directly, not through SetContents, so neither a manager nor a layer reacts
// to it. StartProgram gives it its copy number later.
Host::Host(World& world, int index, const HostConfig& config)
    : world_(world), index_(index), config_(config) {
  if (config_.initialText) {
    current_.serial = nextSerial_++;
    current_.text = world_.NewText("init", index_);
    current_.origin = Origin::kUser;
    history_[current_.serial] = current_;
    world_.ledger.Held(index_, current_);
  }
}

Host::~Host() {
  StopProgram();
}

const Contents* Host::History(std::uint64_t serial) const {
  const auto it = history_.find(serial);
  return it != history_.end() ? &it->second : nullptr;
}

Contents* Host::MutableHistory(std::uint64_t serial) {
  const auto it = history_.find(serial);
  return it != history_.end() ? &it->second : nullptr;
}

// Inside a handler the waits so far are added, so what it does after a wait is dated after it: a
// handler begun at 1000 that has waited 60 ms reads 1060.
Time Host::Now() const {
  return world_.now() + (inHandler_ ? inHandlerWaited_ : 0);
}

void Host::Wait(Time ms) {
  if (inHandler_ && ms > 0) inHandlerWaited_ += ms;
}

void Host::Trace(const std::string& line) {
  if (!world_.tracing) return;
  world_.trace += std::to_string(Now()) + " host " + std::to_string(index_) + ": " + line + "\n";
}

// The program starts: the text on the clipboard counts as a copy of this host's, made before.
void Host::StartProgram() {
  if (up()) return;
  // Wakes left over from an earlier run carry the old number and do nothing when they fire.
  ++run_;
  startedAt_ = world_.now();
  world_.ledger.RunStarted(index_);
  if (current_.text) {
    if (current_.marked) {
      world_.ledger.SecretSeen(index_, *current_.text);
    } else {
      current_.copy =
          world_.ledger.StartText(index_, *current_.text, current_.hangsUntil <= world_.now());
      world_.ledger.Held(index_, current_);
      userCopyWaits_ = true;  // until the start's countdown ends
    }
  }
  switch (config_.desktop) {
    case Desktop::kX11:
      layer_ = MakeX11Layer(*this);
      break;
    case Desktop::kWayland:
      layer_ = MakeWaylandLayer(*this);
      break;
    case Desktop::kWindows:
      layer_ = MakeWin32Layer(*this);
      break;
  }
  // The adapter keeps working on this layer, so the layer must exist first; StopProgram takes the
  // two down in the reverse order.
  program_ = std::make_unique<RulesAdapter>(*this, *layer_);
  Trace("starts");
  RunHandler("start", [&] { program_->Start(); });
}

// Only the program's side is dropped: queue, timers, layer and rules. The clipboard and its
// history stay, and the next start finds them.
void Host::StopProgram() {
  if (!up()) return;
  Trace("ends");
  program_.reset();
  layer_.reset();
  work_.clear();
  toldAt_ = -1;
  settleDue_.reset();
  retryDue_.reset();
  repeatDue_.reset();
}

// Returns the new copy's serial, or 0 if none was made now: refused while our program holds the
// clipboard open, put off while another one does. A copy made by the later try does not get its
// serial back to the caller.
std::uint64_t Host::UserCopies(const std::u16string& text, bool secret, Time hangsFor) {
  if (config_.desktop == Desktop::kWindows) {
    if (tavelinOpenUntil_ > world_.now()) {
      Trace("copy of " + Narrow(text) + " refused: the clipboard is held open");
      world_.ledger.Refused(index_);
      return 0;
    }
    if (otherOpenUntil_ > world_.now()) {
      // The copying program tries again until the clipboard is free.
      world_.At(otherOpenUntil_,
                [this, text, secret, hangsFor] { UserCopies(text, secret, hangsFor); });
      return 0;
    }
  }
  Contents c;
  c.text = text;
  c.marked = secret;
  c.origin = secret ? Origin::kPasswordManager : Origin::kUser;
  if (hangsFor > 0) c.hangsUntil = world_.now() + hangsFor;
  c.copy = world_.ledger.Copied(index_, text, secret, hangsFor == 0);
  Trace(std::string(secret ? "password " : hangsFor ? "hanging copy " : "copy ") + Narrow(text));
  SetContents(std::move(c), false);
  return current_.serial;
}

void Host::SecretEnds(std::uint64_t serial, SecretEnd end) {
  if (current_.serial != serial) return;  // it empties only its own copy
  if (config_.desktop == Desktop::kWindows && end == SecretEnd::kKilled) return;
  Trace(end == SecretEnd::kCleared ? "password manager clears" : "password manager ends");
  // Set only around SetContents, because ManagerSees reads it inside that call to choose Klipper's
  // delay.
  lossByQuit_ = end == SecretEnd::kQuit;
  world_.ledger.Emptied(index_);
  SetContents(Contents{}, false);
  lossByQuit_ = false;
}

// On Windows the contents stay when their program ends.
void Host::OwnerQuits() {
  // Only a user's text whose owner still answers goes away here; a hung owner does not quit.
  if (config_.desktop == Desktop::kWindows || current_.origin != Origin::kUser || !current_.text ||
      current_.hangsUntil > world_.now()) {
    return;
  }
  Trace("the copying program ends");
  world_.ledger.Emptied(index_);
  SetContents(Contents{}, false);
}

void Host::Stall(Time duration) {
  Trace("busy for " + std::to_string(duration) + " ms");
  // Stalls add up instead of overlapping: at 300, busy until 500, a stall of 100 ms ends at 600.
  busyUntil_ = std::max(busyUntil_, world_.now()) + duration;
  stalled_ += duration;
  stalls_.emplace_back(world_.now(), busyUntil_);
  Wake(busyUntil_);
}

void Host::Arrives(int sender, std::string payload) {
  if (!up()) return;
  Work work;
  work.kind = Work::Kind::kDatagram;
  work.ready = world_.now();
  work.payload = std::move(payload);
  work.sender = sender;
  Queue(std::move(work));
}

// The single way onto the clipboard once the host exists. The order counts: the ledger and history
// must know the contents before the manager and the layer are told, since layers look changes up
// by serial.
void Host::SetContents(Contents contents, bool ours) {
  contents.serial = nextSerial_++;
  contents.at = Now();
  // Zero means that no server time was given. Klipper's restore brings its own, which must not be
  // replaced.
  if (contents.when == 0) contents.when = ServerTime(contents.at);
  if (ours && contents.text) {
    world_.ledger.Applied(index_, *contents.text, handledSender, handledDatagram);
    Trace("writes " + Narrow(*contents.text));
  }
  current_ = std::move(contents);
  history_[current_.serial] = current_;
  world_.ledger.Held(index_, current_);
  if (current_.marked && current_.text && up()) world_.ledger.SecretSeen(index_, *current_.text);
  if (current_.origin == Origin::kUser || current_.origin == Origin::kPasswordManager)
    userCopyWaits_ = true;
  const Contents seen = current_;
  ManagerSees(seen);
  // There is no layer while the program is down; the manager goes on reacting all the same.
  if (layer_) layer_->Changed(seen, ours);
}

void Host::ManagerSees(const Contents& c) {
  const ManagerConfig& m = config_.manager;
  const bool hangs = c.hangsUntil > c.at;
  if (m.kind == ManagerKind::kTakeover) {
    // Its own takeover must not set it off again, or it would take over its own text forever.
    if (c.origin == Origin::kTakeover || !c.text || hangs || (c.marked && m.honoursMarks)) return;
    world_.At(c.at + m.delay, [this, serial = c.serial, text = *c.text, delay = m.delay] {
      // Anything copied or emptied during the delay has a newer serial, and the manager's action
      // lapses.
      if (current_.serial != serial) return;
      if (config_.desktop == Desktop::kWindows &&
          (tavelinOpenUntil_ > world_.now() || otherOpenUntil_ > world_.now()))
        return;
      Contents t;
      t.text = text;
      t.origin = Origin::kTakeover;
      t.takeoverDelay = delay;
      Trace("manager takes " + Narrow(text) + " over");
      SetContents(std::move(t), false);
    });
    return;
  }
  if (m.kind != ManagerKind::kRestorer) return;
  if (c.text) {
    // The older record stays. After a copy of "a" and then a marked password that is cleared, such
    // a manager brings "a" back.
    if (c.marked && m.honoursMarks) return;  // a hung owner's text it gets when it answers
    managerRecord_ = c.text;
    managerRecordMarked_ = c.marked && m.keepsMark;
    return;
  }
  if (!managerRecord_) return;
  Time delay = m.delay;
  std::uint32_t when = 0;
  // Klipper after a password manager quit on X11: it first waits out Qt's read of the vanished
  // owner, and its selection carries the server time of the loss plus 1 ms.
  if (m.klipper && config_.desktop == Desktop::kX11 && lossByQuit_) {
    delay = 5000 + static_cast<Time>(world_.Random(200));
    when = c.when + 1;
  }
  world_.At(c.at + delay, [this, serial = c.serial, text = *managerRecord_,
                           marked = managerRecordMarked_, delay, when] {
    if (current_.serial != serial) return;
    if (config_.desktop == Desktop::kWindows &&
        (tavelinOpenUntil_ > world_.now() || otherOpenUntil_ > world_.now()))
      return;
    Contents r;
    r.text = text;
    r.marked = marked;
    r.origin = Origin::kRestore;
    r.restoreLateBy = delay;
    r.when = when;
    Trace("manager restores " + Narrow(text) + " after " + std::to_string(delay) + " ms");
    SetContents(std::move(r), false);
  });
}

void Host::Queue(Work work) {
  // Numbered in the order queued, which Pump uses to choose among work that is ready.
  work.order = workOrder_++;
  const Time ready = work.ready;
  work_.push_back(std::move(work));
  Wake(ready);
}

void Host::Wake(Time at) {
  // Never earlier than the end of the busy time: asked for 100 at 120 while busy until 250, it
  // fires at 250. A wake is only a prompt; Pump finds out for itself what is due, so a superfluous
  // one does nothing.
  world_.At(std::max({at, busyUntil_, world_.now()}), [this, run = run_] {
    if (run == run_) Pump();
  });
}

template <class F>
void Host::RunHandler(const char* name, F&& handler) {
  inHandler_ = true;
  handler_ = name;
  inHandlerWaited_ = 0;
  try {
    handler();
  } catch (const std::exception& error) {
    // Shown in a box (or dropped, for a datagram); the program goes on.
    Trace(std::string(name) + " failed: " + error.what());
    // Compared with the name Pump passes for this timer; the two literals must stay alike.
    if (std::string_view(name) == "settle timer") countdownFailedAt_ = Now();
  }
  inHandler_ = false;
  handler_ = "";
  // The wait becomes real only now: the thread counts as busy for that long, and queued work and
  // timers are held back until then.
  if (inHandlerWaited_ > 0) {
    busyUntil_ = world_.now() + inHandlerWaited_;
    if (inHandlerWaited_ > kBoundedWaitMs) frozenUntil_ = busyUntil_;
    waitedUntil_ = busyUntil_;
    Trace("main thread waited " + std::to_string(inHandlerWaited_) + " ms for another program");
    Wake(busyUntil_);
  }
  inHandlerWaited_ = 0;
}

// The message loop: sent messages first, then what is queued, in order; timers when nothing else
// is waiting.
void Host::Pump() {
  for (;;) {
    if (!up()) return;
    const Time now = world_.now();
    if (busyUntil_ > now) return Wake(busyUntil_);
    auto pick = work_.end();
    for (auto it = work_.begin(); it != work_.end(); ++it) {
      if (it->ready > now) continue;
      // Sent work goes before posted work, then the lower order number: a sent item numbered 7
      // runs before a posted one numbered 3.
      if (pick == work_.end() || (it->sent && !pick->sent) ||
          (it->sent == pick->sent && it->order < pick->order))
        pick = it;
    }
    if (pick != work_.end()) {
      // Taken out before it is handled, since handlers may queue more work and that would
      // invalidate the iterator.
      Work work = std::move(*pick);
      work_.erase(pick);
      switch (work.kind) {
        case Work::Kind::kChange:
        case Work::Kind::kHeard:
        case Work::Kind::kDispatch: {
          std::optional<Time> waitUntil;
          RunHandler("change", [&] { waitUntil = layer_->Handle(work); });
          if (waitUntil && up()) {
            // Blocked on another thread's answer: handled again when it has come.
            busyUntil_ = std::max(busyUntil_, *waitUntil);
            // Waiting that long is waiting for an owner that does not answer.
            if (*waitUntil - now > 100) frozenUntil_ = std::max(frozenUntil_, *waitUntil);
            work.ready = now;
            // Keeps its old order number, so it still precedes work of its kind queued after it.
            work_.push_front(std::move(work));
            return Wake(busyUntil_);
          }
          break;
        }
        case Work::Kind::kPosted:
          RunHandler("posted", [&] { program_->WMClipboardTextChanged(); });
          break;
        case Work::Kind::kDatagram: {
          const auto datagram = DecodeDatagram(work.payload);
          // SetContents credits a write to the datagram being handled through these fields. They
          // are reset after the handler, so later writes are not credited to it.
          handledDatagram = static_cast<std::uint64_t>(datagram->id);
          handledSender = work.sender;
          handledArrival = work.ready;
          world_.ledger.Reached(work.sender, handledDatagram, index_);
          handedOver_[datagram->text] = {world_.now(), std::max(heardAt_, toldAt_)};
          RunHandler("datagram", [&] { program_->UDPServerUDPRead(work.payload); });
          handledDatagram = 0;
          handledSender = -1;
          break;
        }
      }
      // Looks for ready work again, so a timer gets its turn only when none is left.
      continue;
    }
    // Timers, the earliest due first.
    std::optional<Time>* due = nullptr;
    for (std::optional<Time>* timer : {&settleDue_, &repeatDue_, &retryDue_}) {
      // On a tie the one listed first wins, so settle goes before repeat and repeat before retry.
      if (*timer && **timer <= now && (due == nullptr || **timer < **due)) due = timer;
    }
    if (due == nullptr) return;
    if (due == &settleDue_) {
      // Set again before the handler, which can then still switch the timer off. Counted from now,
      // missed ticks are not made up: due at 1300 but reached at 1900, it next ticks at 2200.
      settleDue_ = now + kSettleMs;  // it ticks while enabled
      Wake(*settleDue_);
      userCopyWaits_ = false;
      world_.ledger.CountdownEnds(index_);
      RunHandler("settle timer", [&] { program_->TimerTimer(); });
      postedForOwnWrite_ = false;
    } else if (due == &repeatDue_) {
      // Fires once; cleared before the handler so that the handler can start it anew.
      repeatDue_.reset();
      RunHandler("repeat timer", [&] { program_->RepeatTimerTimer(); });
    } else {
      retryDue_ = now + kRetryMs;
      Wake(*retryDue_);
      RunHandler("retry timer", [&] { program_->RetryTimerTimer(); });
    }
  }
}

void Host::PostClipboardTextChanged() {
  if (ownChange_) postedForOwnWrite_ = true;
  Work work;
  work.kind = Work::Kind::kPosted;
  work.ready = Now();
  Queue(std::move(work));
}

// Enabling a running timer does not restart it: enabled at 1000 and again at 1200, it is still due
// at 1300. A fresh countdown needs a disable first.
void Host::SetTimerEnabled(bool enabled) {
  if (!enabled) {
    settleDue_.reset();
  } else if (!settleDue_) {
    settleDue_ = Now() + kSettleMs;
    Wake(*settleDue_);
  }
}

void Host::SetRetryTimerEnabled(bool enabled) {
  if (!enabled) {
    retryDue_.reset();
  } else if (!retryDue_) {
    retryDue_ = Now() + kRetryMs;
    Wake(*retryDue_);
  }
}

// Unlike the other two timers, each call starts the delay over.
void Host::StartRepeatTimer(std::uint32_t delayMs) {
  repeatDue_ = Now() + static_cast<Time>(delayMs);
  Wake(*repeatDue_);
}

void Host::StopRepeatTimer() {
  repeatDue_.reset();
}

void Host::Broadcast(std::string_view datagram) {
  const auto decoded = DecodeDatagram(datagram);
  // The injected failure hits one send only. The ledger is told of the attempt before the
  // exception leaves, and nothing reaches the other hosts.
  const bool fails = std::exchange(failNextSend_, false);
  world_.ledger.Sent(index_, static_cast<std::uint64_t>(decoded->id), decoded->text, fails);
  if (fails) {
    Trace("send of " + Narrow(decoded->text) + " fails");
    throw ESocketError("Netzwerk ist nicht erreichbar");
  }
  Trace("sends " + std::string(datagram));
  world_.Broadcast(index_, std::string(datagram));
}

}  // namespace tavelin::sim
