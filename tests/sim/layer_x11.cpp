// X11 as platform/qt captures each change: XFixes announces each change of the owner with the
// server's time to a thread of our own, which asks each copy in turn, the moment it is announced,
// for its types, its mark and its text (all within 1 s: a hung owner is a failed read, a copy
// replaced before it was asked is gone). It tells the main thread of each change as it reads its
// announcement, then again once its copy has been read, with that capture; the main thread
// never waits for another program. Watching
// begins with the owner there then, reported once asked unless a write of ours came first. Our
// own write is reported inside the write; its announcement later is not reported again.
//
// Times are the server's time of the change, mapped onto the tick count's clock by the least
// difference seen between an event's time and the tick count when it was read; a copy made
// right after the clipboard lost its owner is dated by its own selection timestamp (Klipper's
// late restore carries the loss plus 1 ms), never before the loss, as the merged layer does.

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <utility>

#include "sync/datagram.hpp"
#include "sync/error.hpp"
#include "tests/sim/world.hpp"

namespace tavelin::sim {
namespace {

// The asking thread's bound for one copy.
constexpr Time kCaptureMs = 1000;

enum class Marks { kUnknown, kNone, kSecret, kGone };

struct Capture {
  Marks marks = Marks::kNone;
  bool offersText = false;
  std::optional<std::u16string> text;
};

struct Change {
  std::uint64_t serial = 0;
  bool ownerless = false;
  bool ours = false;
  bool first = false;
  std::uint32_t at = 0;    // the server's time of the change
  std::uint32_t when = 0;  // the owner's own time for its selection
  std::optional<std::uint32_t> emptiedAt;
  Capture content;
};

class X11Layer final : public Layer {
 public:
  explicit X11Layer(Host& host) : host_(host) {}

  void Changed(const Contents& c, bool ours) override {
    if (ours) {
      // Qt's setText, then the write reported as ours; its announcement through the asking
      // thread comes later and is not reported again.
      ClipboardChange change;
      change.kind = ClipboardChange::Kind::kOurWrite;
      change.at = host_.Tick();
      if (c.text && !c.text->empty()) {
        change.contents = ClipboardChange::Contents::kText;
        change.text = *c.text;
      }
      wrote_ = true;
      host_.OwnChange(true);
      if (onChange_) onChange_(change);
      host_.OwnChange(false);
    }
    Change change;
    change.serial = c.serial;
    change.ownerless = !c.text && !ours;
    change.ours = ours;
    change.at = host_.ServerTime(c.at);
    change.when = c.when;
    Announce(std::move(change), c.at);
  }

  std::optional<Time> Handle(const Work& work) override {
    if (work.kind == Work::Kind::kHeard) {
      if (onHeard_ && onChange_) {
        host_.Trace("tells of a change");
        if (const Contents* c = host_.History(work.serial)) host_.Told(c->at);
        onHeard_(work.at + ToTick());
      }
      return std::nullopt;
    }
    Change change = std::move(captured_.at(work.serial));
    captured_.erase(work.serial);
    // A write of ours before the clipboard as it stood was handed over has replaced it.
    if (change.ours || !onChange_ || (change.first && wrote_)) return std::nullopt;
    if (const Contents* c = host_.History(change.serial); c != nullptr && !change.first)
      host_.Heard(c->at);
    onChange_(Value(change));
    return std::nullopt;
  }

  void WriteText(std::u16string_view text) override {
    Contents c;
    c.text = std::u16string(text);
    c.origin = Origin::kTavelin;
    host_.SetContents(std::move(c), true);
  }

  void Watch(ChangeHandler onChange) override {
    onChange_ = std::move(onChange);
    // The asking thread starts from the owner there now.
    const Contents& now = host_.current();
    Change first;
    first.serial = now.serial;
    first.first = true;
    first.ownerless = !now.text;
    Announce(std::move(first), host_.Now());
  }

  void HearChanges(HeardHandler onHeard) override { onHeard_ = std::move(onHeard); }

  void Unwatch() override { onChange_ = nullptr; }

 private:
  // The asking thread takes the changes in the server's order, one at a time.
  void Announce(Change change, Time at) {
    const Time askedAt = std::max(at + host_.config().askerLatency, askerFreeAt_);
    Time done = askedAt;
    if (!change.ownerless && !change.ours) {
      // A hung owner keeps the asking thread for the whole bound.
      const Contents* copy = host_.History(change.serial);
      done = copy != nullptr && copy->hangsUntil > askedAt ? askedAt + kCaptureMs : askedAt;
    }
    askerFreeAt_ = done;
    if (!change.ownerless && !change.ours) {
      change.emptiedAt = std::exchange(emptiedAt_, std::nullopt);
    } else if (change.ownerless && !change.first) {
      emptiedAt_ = change.at;
    } else if (change.ours) {
      change.emptiedAt = std::exchange(emptiedAt_, std::nullopt);
    }
    const std::uint64_t serial = change.serial;
    if (!change.ownerless && !change.ours && !change.first) {
      // The asking thread tells the main thread of the change before it asks the copy.
      Work heard;
      heard.kind = Work::Kind::kHeard;
      heard.ready = askedAt;
      heard.serial = serial;
      heard.at = change.at;
      host_.world().At(askedAt, [&host = host_, run = host_.run(), heard] {
        if (host.run() == run && host.layer() != nullptr) host.Queue(heard);
      });
    }
    pending_[serial] = std::move(change);
    host_.world().At(askedAt, [&host = host_, run = host_.run(), serial, askedAt, done] {
      auto* layer = static_cast<X11Layer*>(host.layer());
      if (host.run() != run || layer == nullptr) return;
      layer->Ask(serial, askedAt, done);
    });
  }

  void Ask(std::uint64_t serial, Time askedAt, Time done) {
    Change change = std::move(pending_.at(serial));
    pending_.erase(serial);
    if (!change.first) {
      // The server's clock onto the tick count: the least difference seen between an event's
      // time and the tick count when it was read.
      const std::uint32_t seen = host_.Tick() - change.at;
      if (!serverToTick_ || static_cast<std::int32_t>(seen - *serverToTick_) < 0)
        serverToTick_ = seen;
    }
    if (!change.ownerless && !change.ours) {
      const Contents* copy = host_.History(serial);
      Capture& c = change.content;
      if (copy == nullptr || host_.current().serial != serial) {
        c.marks = Marks::kGone;
        if (copy != nullptr) {
          host_.world().ledger.Unaskable(copy->copy);
          host_.Unasked(copy->at);
        }
      } else if (copy->hangsUntil > askedAt) {
        c.marks = Marks::kUnknown;  // it listed no types within the bound
      } else {
        c.marks = copy->marked ? Marks::kSecret : Marks::kNone;
        c.offersText = copy->text.has_value();
        if (copy->text && !copy->text->empty()) c.text = copy->text;
      }
    }
    captured_[serial] = std::move(change);
    Work work;
    work.kind = Work::Kind::kChange;
    work.ready = done;
    work.serial = serial;
    host_.Queue(std::move(work));
  }

  // What the rules are handed for a change read by the asking thread.
  ClipboardChange Value(const Change& change) {
    using Contents = ClipboardChange::Contents;
    ClipboardChange v;
    v.kind = change.first       ? ClipboardChange::Kind::kStanding
             : change.ownerless ? ClipboardChange::Kind::kOwnerLost
                                : ClipboardChange::Kind::kCopy;
    const Capture& c = change.content;
    const bool asked = c.marks != Marks::kGone && (c.marks != Marks::kSecret || c.text);
    std::uint32_t at = change.at;
    if (!change.ownerless && change.emptiedAt && asked) {
      const bool madeAfterLoss = static_cast<std::int32_t>(change.when - *change.emptiedAt) > 0;
      at = madeAfterLoss ? change.when : *change.emptiedAt;
    }
    const std::uint32_t toTick = ToTick();
    v.at = at + toTick;
    if (change.emptiedAt && !change.ownerless) v.emptiedAt = *change.emptiedAt + toTick;
    if (change.ownerless) return v;
    switch (c.marks) {
      case Marks::kGone:
        v.contents = Contents::kGone;
        return v;
      case Marks::kUnknown:
        v.contents = Contents::kFailed;  // no types within the bound: nothing to show
        return v;
      case Marks::kSecret:
        v.secret = true;
        if (!c.text) {
          host_.SecretUnread();
          return v;
        }
        v.contents = Contents::kText;
        v.text = *c.text;
        return v;
      case Marks::kNone:
        break;
    }
    if (!c.offersText || !c.text) return v;  // an empty transfer is no text either
    try {
      CheckTextFits(c.text->size());
    } catch (const EPackageTooBig&) {
      v.contents = Contents::kFailed;
      v.error = std::current_exception();
      return v;
    }
    v.contents = Contents::kText;
    v.text = *c.text;
    return v;
  }

  // Before any event was read, the offset the clocks have now.
  std::uint32_t ToTick() const {
    return serverToTick_.value_or(host_.Tick() - host_.ServerTime(host_.Now()));
  }

  Host& host_;
  ChangeHandler onChange_;
  HeardHandler onHeard_;
  std::map<std::uint64_t, Change> pending_;   // announced, not asked yet
  std::map<std::uint64_t, Change> captured_;  // asked, not handed over yet
  Time askerFreeAt_ = 0;
  std::optional<std::uint32_t> emptiedAt_;
  std::optional<std::uint32_t> serverToTick_;
  bool wrote_ = false;
};

}  // namespace

std::unique_ptr<Layer> MakeX11Layer(Host& host) {
  return std::make_unique<X11Layer>(host);
}

}  // namespace tavelin::sim
