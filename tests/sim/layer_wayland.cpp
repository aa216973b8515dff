// Wayland as platform/wayland answers through data-control: the compositor announces each
// selection a moment later, and the program handles what has arrived in one dispatch. Every
// announcement is a change of its own, with its own times (those of its dispatch, on the tick
// count's clock), also when several come in one dispatch. Our own write is told apart by our
// sources' own type while our newest source lives; an emptied selection is the owner lost. Each
// offer's hint and text are asked through pipes the moment it is announced, without waiting (a
// second's bound), and its change step runs once they are in, in the order announced; the rules
// are answered from what was taken, and a read of a selection still being taken fails.

#include <algorithm>
#include <deque>
#include <memory>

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

enum class Kind { kOwnWrite, kEmptied, kCopy };

struct Change {
  Kind kind = Kind::kCopy;
  std::shared_ptr<Offer> offer;
  ChangeTimes times;
};

class WaylandLayer final : public Layer {
 public:
  explicit WaylandLayer(Host& host) : host_(host) {
    // The compositor announces the selection as it stands; that is the state we start from.
    const Contents& c = host_.current();
    if (c.text) offer_ = Take(c.serial);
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
        own_ = true;
        offer_.reset();
        changes_.push_back({Kind::kOwnWrite, nullptr, {now, emptiedAt}});
        continue;
      }
      if (a.serial > ownSerial_) ownLive_ = false;  // it replaced ours: our source was cancelled
      own_ = false;
      if (emptied) {
        offer_.reset();
        emptiedInBatch = true;
        changes_.push_back({Kind::kEmptied, nullptr, {now, std::nullopt, true}});
        continue;
      }
      if (emptiedInBatch && c->origin == Origin::kRestore) c->batchedWithLoss = true;
      offer_ = Take(a.serial);
      changes_.push_back({Kind::kCopy, offer_, {now, emptiedAt}});
    }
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
      about_ = changes_.front();
      changes_.pop_front();
      if (about_->offer) host_.Heard(host_.History(about_->offer->serial)->at);
      if (about_->kind != Kind::kOwnWrite &&
          (ownAnnouncements_ > 0 ||
           std::any_of(changes_.begin(), changes_.end(),
                       [](const Change& c) { return c.kind == Kind::kOwnWrite; })))
        host_.EarlierChangeAfterWrite();
      host_.OwnChange(about_->kind == Kind::kOwnWrite);
      try {
        onChange_();
      } catch (...) {
        host_.OwnChange(false);
        about_.reset();
        throw;
      }
      host_.OwnChange(false);
      about_.reset();
    }
    if (!onChange_) changes_.clear();
    return std::nullopt;
  }

  bool TextAvailable() override {
    if (about_) {
      if (about_->kind == Kind::kOwnWrite) return true;
      return about_->offer != nullptr && about_->offer->offersText;
    }
    return own_ || (offer_ && offer_->Taken(host_.Now()) && offer_->offersText);
  }

  std::optional<ClipboardText> ReadText() override {
    if (own_) return ClipboardText{ownText_};
    if (!offer_ || !offer_->offersText)
      throw EClipboardException(
          "Zwischenablage No such file or directory kann nicht geöffnet werden");
    if (!offer_->Taken(host_.Now()))
      throw EClipboardException(
          "Zwischenablage Resource temporarily unavailable kann nicht geöffnet werden");
    if (offer_->timedOut)
      throw EClipboardException("Zwischenablage Connection timed out kann nicht geöffnet werden");
    if (!offer_->secret) CheckTextFits(offer_->text.size());
    if (offer_->text.empty()) return std::nullopt;
    return ClipboardText{offer_->text, offer_->secret};
  }

  std::optional<SecretMark> SecretText() override {
    const Offer* offer = Changed();
    if (offer == nullptr || !offer->secret) return std::nullopt;
    SecretMark mark{WholeText(*offer)};
    if (!mark.text) host_.SecretUnread();
    return mark;
  }

  std::optional<std::u16string> ChangedText() override {
    const Offer* offer = Changed();
    if (offer == nullptr) return std::nullopt;
    return WholeText(*offer);
  }

  ChangeTimes ChangedAt() override { return about_ ? about_->times : ChangeTimes{}; }

  void WriteText(std::u16string_view text) override {
    if (ownAnnouncements_ > 0) host_.DoubleWrite();
    ++ownAnnouncements_;
    own_ = true;
    ownLive_ = true;
    ownText_ = text;
    offer_.reset();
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
    onChange_();
  }

  void Unwatch() override { onChange_ = nullptr; }

 private:
  struct Arrived {
    std::uint64_t serial;
    bool ours;
  };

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

  const Offer* Changed() const {
    return about_ ? about_->offer.get() : own_ ? nullptr : offer_.get();
  }

  std::optional<std::u16string> WholeText(const Offer& offer) const {
    if (!offer.Taken(host_.Now()) || offer.timedOut || offer.text.empty()) return std::nullopt;
    return offer.text;
  }

  Host& host_;
  ChangeHandler onChange_;
  std::deque<Arrived> arrived_;
  std::deque<Change> changes_;    // announced, for the change step once taken
  std::shared_ptr<Offer> offer_;  // the selection, when it is someone else's
  bool own_ = false;              // the selection is our newest write
  bool ownLive_ = false;          // our newest source has not been cancelled
  std::uint64_t ownSerial_ = 0;
  int ownAnnouncements_ = 0;  // of our writes, still to come
  std::u16string ownText_;
  std::optional<std::uint32_t> emptiedAt_;
  std::optional<Change> about_;
};

}  // namespace

std::unique_ptr<Layer> MakeWaylandLayer(Host& host) {
  return std::make_unique<WaylandLayer>(host);
}

}  // namespace tavelin::sim
