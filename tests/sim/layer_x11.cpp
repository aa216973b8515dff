// X11 as platform/qt answers through X11Clipboard and ClipboardOwnerWatch: XFixes announces each
// change of the owner with the server's time to a thread of our own, which asks each copy in
// turn, the moment it is announced, for its types, its mark and its text (all within 1 s: a hung
// owner is a failed read, a copy replaced before it was asked is gone). The main thread hears of
// the change only once its copy has been read, and answers the rules from what was read; it never
// waits for another program. Between a change announced and its capture arriving, the clipboard
// reads as nothing to send. Our own write is reported inside the write, its announcement later
// only updates what was read.
//
// Times are the server's time of the change, except for a copy made right after the clipboard
// lost its owner: it is judged by its own selection timestamp (Klipper's late restore carries the
// loss plus 1 ms), never before the loss, as the merged layer does.

#include <algorithm>
#include <map>
#include <memory>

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
      // Qt's setText, then the write reported as the rules expect; what we wrote is what the
      // clipboard holds until its announcement comes through the asking thread.
      written_ = Capture{Marks::kNone, true, c.text && !c.text->empty() ? c.text : std::nullopt};
      unconfirmed_ = written_;
      const bool outerIn = std::exchange(inChange_, true);
      const std::optional<Change> outer = std::exchange(about_, std::nullopt);
      host_.OwnChange(true);
      if (onChange_) onChange_();
      host_.OwnChange(false);
      about_ = outer;
      inChange_ = outerIn;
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
    Change change = std::move(captured_.at(work.serial));
    captured_.erase(work.serial);
    --inFlight_;
    if (change.ours) {
      change.content = written_;
      unconfirmed_.reset();
    }
    newest_ = change;
    if (change.ours) return std::nullopt;
    if (change.first && !std::exchange(lookedBeforeFirst_, false)) return std::nullopt;
    if (const Contents* c = host_.History(change.serial)) host_.Heard(c->at);
    const bool outerIn = std::exchange(inChange_, true);
    about_ = change;
    if (onChange_) onChange_();
    about_.reset();
    inChange_ = outerIn;
    return std::nullopt;
  }

  bool TextAvailable() override {
    const Capture* c = Content();
    return c == nullptr || c->offersText || c->marks == Marks::kGone;
  }

  std::optional<ClipboardText> ReadText() override {
    const Capture* c = Content();
    if (c == nullptr || !c->offersText || !c->text) return std::nullopt;
    const bool secret = c->marks == Marks::kSecret;
    if (!secret) CheckTextFits(c->text->size());
    return ClipboardText{*c->text, secret};
  }

  std::optional<SecretMark> SecretText() override {
    const Capture* c = Content();
    if (c == nullptr) return std::nullopt;
    if (c->marks == Marks::kGone) return SecretMark{.text = {}, .certain = false};
    if (c->marks != Marks::kSecret) return std::nullopt;
    if (!c->text) host_.SecretUnread();
    return SecretMark{.text = c->text};
  }

  std::optional<std::u16string> ChangedText() override {
    const Capture* c = Content();
    if (c == nullptr) return std::nullopt;
    return c->text;
  }

  ChangeTimes ChangedAt() override {
    if (!about_ || about_->first) return {};
    if (about_->ownerless) return {about_->at, std::nullopt, true};
    const Capture& c = about_->content;
    const bool asked = c.marks != Marks::kGone && (c.marks != Marks::kSecret || c.text);
    if (!about_->emptiedAt || !asked) return {about_->at, about_->emptiedAt};
    const bool madeAfterLoss = static_cast<std::int32_t>(about_->when - *about_->emptiedAt) > 0;
    return {madeAfterLoss ? about_->when : *about_->emptiedAt, about_->emptiedAt};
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
    onChange_();
  }

  void Unwatch() override { onChange_ = nullptr; }

 private:
  // The asking thread takes the changes in the server's order, one at a time.
  void Announce(Change change, Time at) {
    ++inFlight_;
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

  // The copy the change step is about; elsewhere the newest captured, none while a change
  // announced has not been captured and handed over.
  const Capture* Content() {
    if (inChange_) return about_ ? &about_->content : &written_;
    if (unconfirmed_) return &*unconfirmed_;
    if (!newest_) lookedBeforeFirst_ = true;
    if (!newest_ || inFlight_ > 0) return nullptr;
    return &newest_->content;
  }

  Host& host_;
  ChangeHandler onChange_;
  std::map<std::uint64_t, Change> pending_;   // announced, not asked yet
  std::map<std::uint64_t, Change> captured_;  // asked, not handed over yet
  int inFlight_ = 0;
  Time askerFreeAt_ = 0;
  std::optional<std::uint32_t> emptiedAt_;
  std::optional<Change> newest_;
  std::optional<Change> about_;
  bool inChange_ = false;
  Capture written_;
  std::optional<Capture> unconfirmed_;
  bool lookedBeforeFirst_ = false;
};

}  // namespace

std::unique_ptr<Layer> MakeX11Layer(Host& host) {
  return std::make_unique<X11Layer>(host);
}

}  // namespace tavelin::sim
