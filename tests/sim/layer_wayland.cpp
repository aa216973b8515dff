// Wayland as platform/wayland captures each change through data-control: the compositor
// announces each selection a moment later, and the program handles what has arrived in one
// dispatch. Every announcement is a change of its own, dated by its dispatch (on the tick count's
// clock), also when several come in one dispatch. Our own write is told apart by our sources' own
// type while our newest source lives; an emptied selection is the owner lost. Each offer's hint
// and text are asked through pipes the moment it is announced, without waiting (a second's
// bound); the rules are told of the change at once, and it is handed over once they are in, in
// the order announced, with what was taken. Watching begins with the selection as it stands, handed
// over once taken.

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <utility>

#include "sync/datagram.hpp"
#include "sync/error.hpp"
#include "tests/sim/world.hpp"

namespace tavelin::sim {
namespace {

constexpr Time kAnnounceMs = 1;     // the compositor's round trip
constexpr Time kTransferMs = 1000;  // the pipe's bound

struct Offer {
  std::uint64_t serial = 0;
  bool secret = false;
  bool offersText = false;
  Time takenAt = 0;  // its transfers are over then
  bool timedOut = false;
  std::u16string text;  // empty when its source was gone
  bool Taken(Time now) const { return takenAt <= now; }
};

enum class Kind { kOwnWrite, kEmptied, kCopy, kStanding };

struct Change {
  Kind kind = Kind::kCopy;
  std::shared_ptr<Offer> offer;
  std::uint32_t at = 0;
  std::optional<std::uint32_t> emptiedAt;
  std::u16string written;  // kOwnWrite
};

class WaylandLayer final : public Layer {
 public:
  explicit WaylandLayer(Host& host) : host_(host) {
    // The compositor announces the selection as it stands; that is the state we start from.
    const Contents& c = host_.current();
    if (c.text) standing_ = Take(c.serial);
  }

  void Changed(const Contents& c, bool ours) override {
    host_.world().At(c.at + kAnnounceMs,
                     [&host = host_, run = host_.run(), serial = c.serial, ours] {
                       if (host.run() != run || host.layer() == nullptr) return;
                       static_cast<WaylandLayer*>(host.layer())->arrived_.push_back({serial, ours});
                       Work work;
                       work.kind = Work::Kind::kDispatch;
                       work.ready = host.world().now();
                       host.Queue(std::move(work));
                     });
  }

  std::optional<Time> Handle(const Work&) override {
    bool emptiedInBatch = false;
    for (const Arrived& a : std::exchange(arrived_, {})) {
      Contents* c = host_.MutableHistory(a.serial);
      const bool emptied = !c->text;
      const std::uint32_t now = host_.Tick();
      const std::optional<std::uint32_t> emptiedAt =
          std::exchange(emptiedAt_, emptied ? std::optional(now) : std::nullopt);
      if (a.ours) --ownAnnouncements_;
      if (a.ours && ownLive_) {
        changes_.push_back({Kind::kOwnWrite, nullptr, now, emptiedAt, c->text.value_or(u"")});
        continue;
      }
      if (a.serial > ownSerial_) ownLive_ = false;  // it replaced ours: our source was cancelled
      if (emptied) {
        emptiedInBatch = true;
        changes_.push_back({Kind::kEmptied, nullptr, now, std::nullopt, {}});
        continue;
      }
      if (emptiedInBatch && c->origin == Origin::kRestore) c->batchedWithLoss = true;
      changes_.push_back({Kind::kCopy, Take(a.serial), now, emptiedAt, {}});
      if (onHeard_ && onChange_) {
        host_.Told(c->at);
        onHeard_(now);
      }
    }
    HandOver();
    return std::nullopt;
  }

  void WriteText(std::u16string_view text) override {
    if (ownAnnouncements_ > 0) host_.DoubleWrite();
    ++ownAnnouncements_;
    ownLive_ = true;
    Contents c;
    c.text = std::u16string(text);
    c.origin = Origin::kTavelin;
    host_.SetContents(std::move(c), true);
    ownSerial_ = host_.current().serial;
  }

  void Watch(ChangeHandler onChange) override {
    onChange_ = std::move(onChange);
    arrived_.clear();
    changes_.clear();
    changes_.push_back({Kind::kStanding, standing_, host_.Tick(), std::nullopt, {}});
    HandOver();
  }

  void HearChanges(HeardHandler onHeard) override { onHeard_ = std::move(onHeard); }

  void Unwatch() override { onChange_ = nullptr; }

 private:
  struct Arrived {
    std::uint64_t serial;
    bool ours;
  };

  // The changes whose transfers are in, in the order announced.
  void HandOver() {
    while (!changes_.empty() && onChange_) {
      const Change& front = changes_.front();
      if (front.offer && !front.offer->Taken(host_.Now())) {
        // Woken again when its transfers are over.
        Work work;
        work.kind = Work::Kind::kDispatch;
        work.ready = front.offer->takenAt;
        host_.Queue(std::move(work));
        break;
      }
      const Change change = std::move(changes_.front());
      changes_.pop_front();
      if (change.offer && change.kind != Kind::kStanding)
        host_.Heard(host_.History(change.offer->serial)->at);
      if (change.kind != Kind::kOwnWrite &&
          (ownAnnouncements_ > 0 ||
           std::any_of(changes_.begin(), changes_.end(),
                       [](const Change& c) { return c.kind == Kind::kOwnWrite; })))
        host_.EarlierChangeAfterWrite();
      host_.OwnChange(change.kind == Kind::kOwnWrite);
      try {
        onChange_(Value(change));
      } catch (...) {
        host_.OwnChange(false);
        throw;
      }
      host_.OwnChange(false);
    }
    if (!onChange_) changes_.clear();
  }

  ClipboardChange Value(const Change& change) const {
    using Contents = ClipboardChange::Contents;
    ClipboardChange v;
    v.at = change.at;
    v.emptiedAt = change.emptiedAt;
    switch (change.kind) {
      case Kind::kOwnWrite:
        v.kind = ClipboardChange::Kind::kOurWrite;
        v.contents = change.written.empty() ? Contents::kNoText : Contents::kText;
        v.text = change.written;
        return v;
      case Kind::kEmptied:
        v.kind = ClipboardChange::Kind::kOwnerLost;
        return v;
      case Kind::kStanding:
        v.kind = ClipboardChange::Kind::kStanding;
        break;
      case Kind::kCopy:
        break;
    }
    const Offer* offer = change.offer.get();
    if (offer == nullptr || !offer->offersText) return v;
    v.secret = offer->secret;
    if (offer->timedOut) {
      v.contents = Contents::kFailed;
      v.error = std::make_exception_ptr(
          EClipboardException("Zwischenablage Connection timed out kann nicht geöffnet werden"));
      if (offer->secret) host_.SecretUnread();
      return v;
    }
    if (offer->text.empty()) {
      // Its source was gone: an empty transfer, no text.
      if (offer->secret) host_.SecretUnread();
      return v;
    }
    if (!offer->secret) {
      try {
        CheckTextFits(offer->text.size());
      } catch (const EPackageTooBig&) {
        v.contents = Contents::kFailed;
        v.error = std::current_exception();
        return v;
      }
    }
    v.contents = Contents::kText;
    v.text = offer->text;
    return v;
  }

  // Asks the source now, when it is announced: replaced by then, its source is gone and gives
  // nothing; hung, it is given up after the pipe's bound.
  std::shared_ptr<Offer> Take(std::uint64_t serial) {
    const Contents& c = *host_.History(serial);
    auto offer = std::make_shared<Offer>();
    offer->serial = serial;
    offer->secret = c.marked;
    offer->offersText = c.text.has_value();
    const Time now = host_.Now();
    offer->takenAt = now;
    if (host_.current().serial != serial || !c.text) return offer;
    if (c.hangsUntil > now) {
      offer->timedOut = c.hangsUntil - now > kTransferMs;
      offer->takenAt = now + std::min(kTransferMs, c.hangsUntil - now);
      if (offer->timedOut) return offer;
    }
    offer->text = *c.text;
    return offer;
  }

  Host& host_;
  ChangeHandler onChange_;
  HeardHandler onHeard_;
  std::deque<Arrived> arrived_;
  std::deque<Change> changes_;       // announced, handed over once taken
  std::shared_ptr<Offer> standing_;  // the selection when watching began
  bool ownLive_ = false;             // our newest source has not been cancelled
  std::uint64_t ownSerial_ = 0;
  int ownAnnouncements_ = 0;  // of our writes, still to come
  std::optional<std::uint32_t> emptiedAt_;
};

}  // namespace

std::unique_ptr<Layer> MakeWaylandLayer(Host& host) {
  return std::make_unique<WaylandLayer>(host);
}

}  // namespace tavelin::sim
