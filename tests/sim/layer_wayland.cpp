// Wayland as platform/wayland answers through data-control: the compositor announces each
// selection a moment later; the program handles what has arrived in one dispatch, after which the
// change handler runs once per announcement. Our own write's announcement and the selection's
// emptying both come as an entry without an offer. Times are those of the dispatch, on the tick
// count's clock. Reads go through a pipe, bounded by a second.
//
// As platform/wayland does today, the emptied selection tells no ownerLost and no time: a layer
// that changes this changes this model too.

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
  ChangeTimes times;
};

class WaylandLayer final : public Layer {
 public:
  explicit WaylandLayer(Host& host) : host_(host) {
    // The compositor announces the selection as it stands.
    const Contents& c = host_.current();
    if (c.text) offer_ = std::make_shared<Offer>(Offer{c.serial, {host_.Tick(), std::nullopt}});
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
    if (arrived_.empty()) return std::nullopt;                    // an earlier dispatch took it
    std::deque<std::pair<std::shared_ptr<Offer>, bool>> entries;  // with whether it is ours
    bool emptiedInBatch = false;
    for (const Arrived& a : std::exchange(arrived_, {})) {
      Contents* c = host_.MutableHistory(a.serial);
      const bool emptied = !c->text;
      const std::optional<std::uint32_t> emptiedAt =
          std::exchange(emptiedAt_, emptied ? std::optional(host_.Tick()) : std::nullopt);
      if (a.ours) --ownAnnouncements_;
      if (a.ours && ownLive_) {
        own_ = true;
        offer_.reset();
        entries.emplace_back(nullptr, true);
        continue;
      }
      if (a.serial > ownSerial_) ownLive_ = false;  // it replaced ours: our source was cancelled
      own_ = false;
      offer_ =
          emptied ? nullptr : std::make_shared<Offer>(Offer{a.serial, {host_.Tick(), emptiedAt}});
      entries.emplace_back(offer_, false);
      if (emptied) {
        emptiedInBatch = true;
      } else if (emptiedInBatch && c->origin == Origin::kRestore) {
        c->batchedWithLoss = true;
      }
    }
    for (auto& [entry, ours] : entries) {
      about_ = std::move(entry);
      handling_ = true;
      host_.OwnChange(ours);
      if (onChange_) onChange_();
      host_.OwnChange(false);
      handling_ = false;
      about_.reset();
    }
    return std::nullopt;
  }

  bool TextAvailable() override { return own_ || (offer_ && host_.History(offer_->serial)->text); }

  std::optional<ClipboardText> ReadText() override {
    if (own_) return ClipboardText{ownText_};
    if (!offer_)
      throw EClipboardException(
          "Zwischenablage No such file or directory kann nicht geöffnet werden");
    const bool secret = MarkedSecret(*offer_);
    const std::optional<std::u16string> text = Receive(*offer_);
    if (!text)
      throw EClipboardException("Zwischenablage Connection timed out kann nicht geöffnet werden");
    if (text->empty()) return std::nullopt;
    return ClipboardText{*text, secret};
  }

  std::optional<SecretMark> SecretText() override {
    Offer* offer = Changed();
    if (offer == nullptr || !MarkedSecret(*offer)) return std::nullopt;
    SecretMark mark{WholeText(*offer)};
    if (!mark.text) host_.SecretUnread();
    return mark;
  }

  std::optional<std::u16string> ChangedText() override {
    Offer* offer = Changed();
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
    onChange_();
  }

  void Unwatch() override { onChange_ = nullptr; }

 private:
  struct Arrived {
    std::uint64_t serial;
    bool ours;
  };

  Offer* Changed() { return handling_ ? about_.get() : own_ ? nullptr : offer_.get(); }

  // Listed in the offer's types; a hint that cannot be read counts as secret too.
  bool MarkedSecret(const Offer& offer) { return host_.History(offer.serial)->marked; }

  // The offer's text through a pipe: empty when its source is gone (replaced, it ended), nullopt
  // when it did not answer within the bound.
  std::optional<std::u16string> Receive(const Offer& offer) {
    const Contents& c = *host_.History(offer.serial);
    if (host_.current().serial != offer.serial || !c.text) return std::u16string();
    if (c.hangsUntil > host_.Now()) {
      host_.Wait(std::min(kTransferMs, c.hangsUntil - host_.Now()));
      if (c.hangsUntil > host_.Now()) return std::nullopt;
    }
    return *c.text;
  }

  std::optional<std::u16string> WholeText(const Offer& offer) {
    const std::optional<std::u16string> text = Receive(offer);
    if (!text || text->empty()) return std::nullopt;
    return text;
  }

  Host& host_;
  ChangeHandler onChange_;
  std::deque<Arrived> arrived_;
  std::shared_ptr<Offer> offer_;  // the selection, when it is someone else's
  bool own_ = false;              // the selection is our newest write
  bool ownLive_ = false;          // our newest source has not been cancelled
  std::uint64_t ownSerial_ = 0;
  int ownAnnouncements_ = 0;  // of our writes, still to come
  std::u16string ownText_;
  std::optional<std::uint32_t> emptiedAt_;
  std::shared_ptr<Offer> about_;
  bool handling_ = false;
};

}  // namespace

std::unique_ptr<Layer> MakeWaylandLayer(Host& host) {
  return std::make_unique<WaylandLayer>(host);
}

}  // namespace tavelin::sim
