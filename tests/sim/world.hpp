#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/desktop_clipboard.hpp"
#include "tests/sim/rules_adapter.hpp"
#include "tests/sim/simulation.hpp"

namespace tavelin::sim {

using Time = std::int64_t;  // simulated milliseconds

// The layers wait for another program on the main thread no longer than about a second (a hung
// owner is a failed read then, plus the tries for a clipboard held open): a wait within this is
// by design, a longer one freezes the main thread.
inline constexpr Time kBoundedWaitMs = 1500;

enum class Desktop { kX11, kWayland, kWindows };

// Who put the clipboard's contents there.
enum class Origin { kNone, kUser, kPasswordManager, kTavelin, kTakeover, kRestore };

// One state of a host's clipboard; every change makes a new one.
struct Contents {
  std::uint64_t serial = 0;
  std::optional<std::u16string> text;  // none: emptied, or its owner is gone
  bool marked = false;                 // the password managers' mark
  Origin origin = Origin::kNone;
  Time at = 0;
  std::uint32_t when = 0;        // X11: the owner's own time for its selection (server clock)
  Time hangsUntil = -1;          // its owner answers no request before then
  Time restoreLateBy = -1;       // a restore: this long after the clipboard lost its owner
  Time takeoverDelay = -1;       // a manager's copy: this long after what it took over
  bool batchedWithLoss = false;  // Wayland: handled in one dispatch with the loss before it
  int copy = -1;                 // the user's copy it is, in the ledger
};

enum class ManagerKind { kNone, kTakeover, kRestorer };

struct ManagerConfig {
  ManagerKind kind = ManagerKind::kNone;
  Time delay = 0;
  bool honoursMarks = false;  // records no marked copy
  bool keepsMark = false;     // a restore of a marked copy carries the mark (xfce4-clipman)
  bool klipper = false;       // after a password manager quits, waits out the vanished owner
};

struct HostConfig {
  Desktop desktop = Desktop::kX11;
  Time startAt = 0;
  bool initialText = false;
  double loss = 0;  // of each datagram towards this host
  Time netDelay = 1;
  ManagerConfig manager;
  Time viewerDelay = 0;        // Windows: a viewer ahead in the chain passes notifications on late
  bool doubleReports = false;  // Windows under Wine: a change reported twice
  Time askerLatency = 1;       // X11: how soon the marks of a new copy are asked
  std::uint32_t tickBase = 0;
  std::uint32_t serverBase = 0;  // X11: the server's clock
};

enum class ActionKind {
  kCopy,
  kSecret,       // a password manager copies a marked text and later ends its copy
  kOwnerQuits,   // the program that copied ends
  kHangingCopy,  // a program copies, then hangs
  kStall,        // the main thread is busy (load): events wait and come in a batch
  kHold,         // Windows: another program holds the clipboard open
  kRestart,
  kSendFails,  // the next send fails
  kBurst,      // several hosts copy at one moment
};

// How a password manager's copy ends.
enum class SecretEnd { kCleared, kQuit, kKilled };

struct Action {
  Time at = 0;
  int host = 0;
  ActionKind kind = ActionKind::kCopy;
  Time duration = 0;
  SecretEnd secretEnd = SecretEnd::kCleared;
};

struct Schedule {
  std::vector<HostConfig> hosts;
  std::vector<Action> actions;
  Time end = 0;
};

Schedule MakeSchedule(std::uint64_t seed);
std::string Describe(const Schedule& schedule);
const char* DesktopName(Desktop desktop);

class World;
class Host;

// An item for a host's main thread.
struct Work {
  enum class Kind { kChange, kHeard, kDispatch, kPosted, kDatagram };
  Kind kind = Kind::kChange;
  Time ready = 0;
  std::uint64_t order = 0;
  bool sent = false;  // Windows: a sent message, handled before anything posted
  std::uint64_t serial = 0;
  std::string payload;
  int sender = -1;
  std::uint32_t at = 0;  // kHeard: the change's time on the desktop's clock
};

// A desktop's clipboard layer as the program sees it: the answers the platform code gives,
// modelled on the desktop's facts.
class Layer : public DesktopClipboard {
 public:
  // The host's clipboard changed to `contents`; inside our own write when `ours`.
  virtual void Changed(const Contents& contents, bool ours) = 0;
  // A main-thread item that this layer queued. Returns when the main thread must wait first
  // (for another thread's answer): the item is handled again then.
  virtual std::optional<Time> Handle(const Work& work) = 0;
};

std::unique_ptr<Layer> MakeX11Layer(Host& host);
std::unique_ptr<Layer> MakeWaylandLayer(Host& host);
std::unique_ptr<Layer> MakeWin32Layer(Host& host);

// A copy made by the user (or the text on the clipboard when the program started).
struct CopyRecord {
  int host = 0;
  std::u16string text;
  Time at = 0;
  bool secret = false;
  bool readable = true;           // its owner answers
  bool unaskable = false;         // replaced before anyone asked it for its mark
  int ids = 0;                    // IDs it went out with
  Time countdownEnd = -1;         // when the first countdown after it ended on its host
  bool countdownRunning = false;  // a countdown had begun on its host before it came
  // The text on the clipboard when the program started: copied before, when is not known. Until
  // it goes out it is older than any datagram; sent, it is a copy of that moment, as on the wire.
  bool atStart = false;
  bool passedOver = false;  // a datagram replaced it on its host before it went out
};

// What the simulation records and judges; the invariants live here.
class Ledger {
 public:
  explicit Ledger(World& world) : world_(world) {}
  void AddHosts(std::size_t count);
  int Copied(int host, const std::u16string& text, bool secret, bool readable);
  // The text on the clipboard when the program starts there.
  int StartText(int host, const std::u16string& text, bool readable);
  void Held(int host, const Contents& contents);
  void SecretSeen(int host, const std::u16string& text) {
    hosts_[Index(host)].secrets.insert(text);
  }
  // A new run of the program knows nothing of the last one's, nor what the clipboard held before
  // the text there at its start (older than that, which is older than any datagram).
  void RunStarted(int host) {
    hosts_[Index(host)].secrets.clear();
    hosts_[Index(host)].applied.clear();
    hosts_[Index(host)].maxHeld = -1;
  }
  void Sent(int host, std::uint64_t id, const std::u16string& text, bool failed);
  void Reached(int sender, std::uint64_t id, int receiver);
  void Applied(int host, const std::u16string& text, int sender, std::uint64_t id);
  void Unaskable(int copy);
  void Refused(int host);  // a user's copy that could not be made
  void CountdownEnds(int host);
  void Emptied(int host);
  void CheckQuiet();  // after the quiet time at the end
  CopyRecord* CopyOf(std::u16string_view text);
  int CopyIndex(std::u16string_view text) const;
  // The copy of `text` that `host` made, else the newest anywhere.
  int CopyFor(int host, std::u16string_view text) const;

  std::vector<Violation> violations;
  bool unaskableExcused = false;
  // An older copy's datagram, new here, applied after a newer copy (see Applied).
  bool unorderedExcused = false;

 private:
  struct SendRecord {
    int copy = -1;
    Time first = 0;
    int count = 0;
    Time stallAtFirst = 0;
    bool late = false;
    bool frozen = false;  // its host's main thread was frozen by a hung owner just before
    int run = 0;          // of the program on its host
    std::optional<FaultClass> fault;  // of the violation its first send was
    std::vector<bool> reached;
  };
  struct HostLedger {
    int newestOwnCopy = -1;
    int newestReadableOwnCopy = -1;
    int maxHeld = -1;
    int maxSentOrApplied = -1;
    // Until when each text was on the clipboard (kForever: it is there now).
    std::unordered_map<std::u16string, Time> heldUntil;
    std::optional<std::u16string> currentText;
    std::set<std::u16string> secrets;  // marked on this host while this run of the program ran
    std::unordered_map<std::u16string, int> own;  // the newest copy of each text made here
    std::vector<Time> emptied;                    // when its owner emptied the clipboard, or ended
    std::set<std::pair<int, std::uint64_t>> applied;  // datagrams applied: sender and ID
  };
  static std::size_t Index(int host) { return static_cast<std::size_t>(host); }
  // Its host's start text that has not gone out: older than anything received there.
  bool UnsentStartText(int host, int copy) const;
  void Fail(Invariant invariant, FaultClass fault, int host, std::string what);
  FaultClass SendClass(int host, const std::u16string& text);
  FaultClass SecretClass(int host, std::u16string_view text);
  bool KeptBackForASecret(const CopyRecord& copy);
  // Wayland dates a change by its dispatch: after load, a password found gone unread is dated
  // then, and a copy that follows within the takeover limit is kept back as its takeover.
  bool TakenForLateDatedSecret(const CopyRecord& copy);
  static const Contents* Latest(Host& host, std::u16string_view text);

  World& world_;
  std::vector<CopyRecord> copies_;
  std::unordered_map<std::u16string, int> latest_;
  std::vector<HostLedger> hosts_;
  std::map<std::pair<int, std::uint64_t>, SendRecord> sends_;
  // Copies an older datagram replaced before they went out, with how it came to that.
  std::map<int, FaultClass> overwritten_;
};

class Host final : public HostServices {
 public:
  Host(World& world, int index, const HostConfig& config);
  ~Host();

  // The world's side.
  void StartProgram();
  void StopProgram();
  bool up() const { return program_ != nullptr; }
  Layer* layer() { return layer_.get(); }
  int run() const { return run_; }
  Time startedAt() const { return startedAt_; }
  // The serial of the new contents; 0 when the copy could not be made.
  std::uint64_t UserCopies(const std::u16string& text, bool secret, Time hangsFor);
  void SecretEnds(std::uint64_t serial, SecretEnd end);
  void OwnerQuits();
  void Stall(Time duration);
  void Hold(Time duration) { otherOpenUntil_ = std::max(otherOpenUntil_, Now() + duration); }
  void FailNextSend() { failNextSend_ = true; }
  Time busyUntil() const { return busyUntil_; }
  // Around the change handler for the notification of our own write.
  void OwnChange(bool on) { ownChange_ = on; }
  // The running countdown was started by the notification of our own write.
  bool postedForOwnWrite() const { return postedForOwnWrite_; }
  // A received text could not be written: it waits for the clipboard.
  void WriteWaits() { pendingSince_ = Now(); }
  Time pendingSince() const { return pendingSince_; }
  // The layer found a marked copy whose text it could not have.
  void SecretUnread() { secretUnreadAt_ = Now(); }
  Time secretUnreadAt() const { return secretUnreadAt_; }
  // Wayland: a write before the announcement of the one before it came back.
  void DoubleWrite() { doubleWriteAt_ = Now(); }
  // Wayland: a change announced before our write is handed to the rules after it.
  void EarlierChangeAfterWrite() { earlierChangeAt_ = Now(); }
  Time earlierChangeAt() const { return earlierChangeAt_; }
  // The layer found a change (of anyone's) replaced before it could ask it for its mark.
  void Unasked(Time at) { unasked_.push_back(at); }
  bool UnaskedWithin(Time from, Time to) const {
    return std::any_of(unasked_.begin(), unasked_.end(),
                       [&](Time t) { return t >= from && t <= to; });
  }
  // When the settle timer's handler failed last (its read, or its send).
  Time countdownFailedAt() const { return countdownFailedAt_; }
  // The main thread waited for another program within the layers' bound until then.
  Time waitedUntil() const { return waitedUntil_; }
  // The layer hands the rules a change of the contents made at `at`.
  void Heard(Time at) { heardAt_ = std::max(heardAt_, at); }
  Time heardAt() const { return heardAt_; }
  // The layer tells the rules of a change made at `at` before its contents are in.
  void Told(Time at) { toldAt_ = std::max(toldAt_, at); }
  Time toldAt() const { return toldAt_; }
  // When a datagram with this text was handed over last, and the newest change the rules knew
  // of by then.
  struct HandOver {
    Time at;
    Time knownChange;
  };
  std::optional<HandOver> HandedOver(const std::u16string& text) const {
    const auto it = handedOver_.find(text);
    return it == handedOver_.end() ? std::nullopt : std::optional(it->second);
  }
  // The handler running on the main thread ("settle timer", "retry timer", ...).
  std::string_view handler() const { return handler_; }
  Time doubleWriteAt() const { return doubleWriteAt_; }
  void Arrives(int sender, std::string payload);

  // The layers' side.
  World& world() { return world_; }
  int index() const { return index_; }
  const HostConfig& config() const { return config_; }
  const Contents& current() const { return current_; }
  const Contents* History(std::uint64_t serial) const;
  Contents* MutableHistory(std::uint64_t serial);
  // The time inside a handler: the world's, plus what the handler has waited so far.
  Time Now() const;
  void Wait(Time ms);  // the main thread waits for another program
  std::uint32_t Tick() const { return config_.tickBase + static_cast<std::uint32_t>(Now()); }
  std::uint32_t ServerTime(Time at) const {
    return config_.serverBase + static_cast<std::uint32_t>(at);
  }
  void Queue(Work work);
  void SetContents(Contents contents, bool ours);
  bool OtherHoldsOpen() const { return otherOpenUntil_ > Now(); }
  void HoldOpenUntil(Time until) { tavelinOpenUntil_ = std::max(tavelinOpenUntil_, until); }
  Time frozenUntil() const { return frozenUntil_; }
  // The main thread is waiting for a hung owner longer than the layers' bound, or was within
  // `window`.
  bool FrozenLately(Time window) const {
    return (inHandler_ && inHandlerWaited_ > kBoundedWaitMs) ||
           (frozenUntil_ >= 0 && Now() - frozenUntil_ <= window);
  }
  Time stalled() const { return stalled_; }
  bool StalledBetween(Time from, Time to) const {
    for (const auto& [begin, end] : stalls_) {
      if (begin <= to && end >= from) return true;
    }
    return false;
  }
  bool userCopyWaits() const { return userCopyWaits_; }
  bool countdownRunning() const { return settleDue_.has_value(); }
  void Trace(const std::string& line);
  std::uint64_t handledDatagram = 0;  // the ID of the datagram being handled
  int handledSender = -1;
  Time handledArrival = 0;

 private:
  std::uint32_t TickCount() override { return Tick(); }
  void PostClipboardTextChanged() override;
  void SetTimerEnabled(bool enabled) override;
  void SetRetryTimerEnabled(bool enabled) override;
  void StartRepeatTimer(std::uint32_t delayMs) override;
  void StopRepeatTimer() override;
  void Broadcast(std::string_view datagram) override;

  void Wake(Time at);
  void Pump();
  template <class F>
  void RunHandler(const char* name, F&& handler);
  void ManagerSees(const Contents& contents);

  World& world_;
  int index_;
  HostConfig config_;
  Contents current_;
  std::map<std::uint64_t, Contents> history_;
  std::uint64_t nextSerial_ = 1;
  std::unique_ptr<Layer> layer_;
  std::unique_ptr<RulesAdapter> program_;
  std::deque<Work> work_;
  std::uint64_t workOrder_ = 0;
  Time busyUntil_ = 0;
  Time inHandlerWaited_ = 0;
  bool inHandler_ = false;
  Time frozenUntil_ = -1;
  Time stalled_ = 0;
  std::vector<std::pair<Time, Time>> stalls_;
  std::optional<Time> settleDue_;
  std::optional<Time> retryDue_;
  std::optional<Time> repeatDue_;
  bool failNextSend_ = false;
  Time otherOpenUntil_ = -1;
  Time tavelinOpenUntil_ = -1;
  bool userCopyWaits_ = false;
  bool ownChange_ = false;
  bool postedForOwnWrite_ = false;
  Time pendingSince_ = -1;
  Time secretUnreadAt_ = -1;
  Time doubleWriteAt_ = -1;
  Time heardAt_ = -1;
  Time toldAt_ = -1;  // this run of the program
  std::map<std::u16string, HandOver> handedOver_;
  Time earlierChangeAt_ = -1;
  Time countdownFailedAt_ = -1;
  std::vector<Time> unasked_;
  Time waitedUntil_ = -1;
  std::string_view handler_;
  bool lossByQuit_ = false;  // the loss being made is a password manager quitting
  std::optional<std::u16string> managerRecord_;  // what a restoring manager would put back
  bool managerRecordMarked_ = false;
  int run_ = 0;
  Time startedAt_ = 0;
};

class World {
 public:
  World(std::uint64_t seed, const Schedule& schedule, bool traced);
  void Run();

  Time now() const { return now_; }
  void At(Time at, std::function<void()> event);
  std::uint64_t Random(std::uint64_t below) { return below ? rng_() % below : 0; }
  double Chance() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }
  Host& host(int index) { return *hosts_[static_cast<std::size_t>(index)]; }
  std::size_t hostCount() const { return hosts_.size(); }
  void Broadcast(int sender, const std::string& payload);
  std::u16string NewText(const char* kind, int host);

  Ledger ledger{*this};
  bool tracing = false;
  std::string trace;

 private:
  struct Event {
    Time at;
    std::uint64_t order;
    std::function<void()> run;
    bool operator>(const Event& other) const {
      return at != other.at ? at > other.at : order > other.order;
    }
  };
  void Perform(const Action& action);

  std::mt19937_64 rng_;
  const Schedule& schedule_;
  std::vector<std::unique_ptr<Host>> hosts_;
  std::vector<Event> events_;  // a heap, the earliest first
  std::uint64_t order_ = 0;
  Time now_ = 0;
  int texts_ = 0;
};

}  // namespace tavelin::sim
