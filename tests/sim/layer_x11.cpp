// X11 as platform/qt answers through Qt and ClipboardOwnerWatch: XFixes announces each change of
// the owner with the server's time; a thread of its own asks each new copy for its marks at once;
// the main thread hears of the change through Qt, waits for that answer, and reads the text
// through Qt, which waits up to 5 s for an owner that does not answer. Our own write is reported
// inside the write.
//
// As platform/qt does today, changedAt is the server's time of the change (XFixes' timestamp),
// not the owner's own time for its selection: a layer that changes this changes this model too.

#include <algorithm>
#include <map>
#include <memory>

#include "sync/error.hpp"
#include "tests/sim/world.hpp"

namespace tavelin::sim {
namespace {

// Qt's wait for an owner that does not answer, on the main thread.
constexpr Time kQtWaitMs = 5000;
// The asking thread's wait for one; and how long the main thread waits for the asking thread.
constexpr Time kAskerWaitMs = 1000;
constexpr Time kAskedWaitMs = 2500;

enum class Marks { kUnknown, kNone, kSecret, kGone };

struct Announcement {
  std::uint64_t serial = 0;
  bool ownerless = false;
  std::uint32_t at = 0;  // the server's time of the change
  std::optional<std::uint32_t> emptiedAt;
  Time answeredAt = 0;  // when the asking thread's answer is there
};

class X11Layer final : public Layer {
 public:
  explicit X11Layer(Host& host) : host_(host) {}

  void Changed(const Contents& c, bool ours) override {
    if (ours) {
      emptiedAt_.reset();
      // Qt reports our own write inside setText, about no announced copy.
      const std::optional<Announcement> outer = std::exchange(about_, std::nullopt);
      const Marks outerMarks = std::exchange(marks_, Marks::kUnknown);
      host_.OwnChange(true);
      if (onChange_) onChange_();
      host_.OwnChange(false);
      about_ = outer;
      marks_ = outerMarks;
      return;
    }
    Announcement a;
    a.serial = c.serial;
    a.ownerless = !c.text;
    a.at = host_.ServerTime(c.at);
    a.emptiedAt = a.ownerless ? std::nullopt : emptiedAt_;
    emptiedAt_ = a.ownerless ? std::optional(a.at) : std::nullopt;
    if (!a.ownerless) {
      const Time askedAt = c.at + host_.config().askerLatency;
      a.answeredAt = askedAt + (c.hangsUntil > askedAt ? kAskerWaitMs : 0);
      // The asking thread finds the copy still there, or replaced.
      host_.world().At(askedAt, [&host = host_, run = host_.run(), serial = c.serial, askedAt] {
        const Contents* copy = host.History(serial);
        if (host.run() != run || copy == nullptr) return;
        Marks marks = copy->marked ? Marks::kSecret : Marks::kNone;
        if (host.current().serial != serial) {
          marks = Marks::kGone;
          host.world().ledger.Unaskable(copy->copy);
        } else if (copy->hangsUntil > askedAt) {
          marks = Marks::kUnknown;
        }
        const Time answered = askedAt + (marks == Marks::kUnknown ? kAskerWaitMs : 0);
        if (auto* layer = static_cast<X11Layer*>(host.layer()))
          layer->answers_[serial] = {marks, answered};
      });
    }
    announcements_[c.serial] = a;
    Work work;
    work.kind = Work::Kind::kChange;
    work.ready = c.at;
    work.serial = c.serial;
    host_.Queue(std::move(work));
  }

  std::optional<Time> Handle(const Work& work) override {
    const Announcement& a = announcements_.at(work.serial);
    Marks marks = Marks::kUnknown;
    if (!a.ownerless) {
      const auto answer = answers_.find(a.serial);
      if (answer == answers_.end() || answer->second.readyAt > host_.Now()) {
        const Time waitUntil = std::min(a.answeredAt, waitingSince(work) + kAskedWaitMs);
        if (waitUntil > host_.Now()) return waitUntil;
        // The main thread asks for itself.
        marks = host_.current().serial != a.serial ? Marks::kGone : Marks::kUnknown;
      } else {
        marks = answer->second.marks;
      }
    }
    waitingFor_.reset();
    about_ = a;
    marks_ = marks;
    if (onChange_) onChange_();
    about_.reset();
    marks_ = Marks::kUnknown;
    return std::nullopt;
  }

  bool TextAvailable() override {
    const std::optional<Contents> data = QtData();
    return data && data->text;
  }

  std::optional<ClipboardText> ReadText() override {
    const std::optional<Contents> data = QtData();
    if (!data || !data->text || data->text->empty()) return std::nullopt;
    return ClipboardText{*data->text, data->marked};
  }

  std::optional<SecretMark> SecretText() override {
    std::optional<SecretMark> mark = Secret();
    if (mark && !mark->text) host_.SecretUnread();
    return mark;
  }

  std::optional<SecretMark> Secret() {
    const Marks marks = about_ && !about_->ownerless ? marks_ : Marks::kUnknown;
    if (marks == Marks::kGone) return SecretMark{.text = {}, .certain = false};
    if (marks == Marks::kNone) return std::nullopt;
    const std::optional<Contents> data = QtData();
    const bool marked = marks == Marks::kSecret || (data && data->text && data->marked);
    const std::u16string text = marked && data && data->text ? *data->text : std::u16string();
    if (ChangedCopyGone()) return SecretMark{.text = {}, .certain = marks == Marks::kSecret};
    if (!marked) return std::nullopt;
    if (text.empty()) return SecretMark{};
    return SecretMark{text};
  }

  std::optional<std::u16string> ChangedText() override {
    if (ChangedCopyGone()) return std::nullopt;
    const std::optional<Contents> data = QtData();
    if (!data || !data->text || data->text->empty()) return std::nullopt;
    return data->text;
  }

  ChangeTimes ChangedAt() override {
    if (!about_) return {};
    if (about_->ownerless) return {about_->at, std::nullopt, true};
    return {about_->at, about_->emptiedAt, false};
  }

  void WriteText(std::u16string_view text) override {
    Contents c;
    c.text = std::u16string(text);
    c.origin = Origin::kTavelin;
    host_.SetContents(std::move(c), true);
  }

  void Watch(ChangeHandler onChange) override {
    onChange_ = std::move(onChange);
    about_.reset();
    onChange_();
  }

  void Unwatch() override { onChange_ = nullptr; }

 private:
  Time waitingSince(const Work& work) {
    if (!waitingFor_ || *waitingFor_ != work.order) {
      waitingFor_ = work.order;
      waitingSince_ = host_.Now();
    }
    return waitingSince_;
  }

  // What Qt finds on the clipboard now, after waiting for an owner that does not answer.
  std::optional<Contents> QtData() {
    const Contents& c = host_.current();
    if (c.hangsUntil > host_.Now()) {
      host_.Wait(std::min(kQtWaitMs, c.hangsUntil - host_.Now()));
      if (c.hangsUntil > host_.Now()) return std::nullopt;
    }
    return c;
  }

  bool ChangedCopyGone() const {
    return about_ && !about_->ownerless && host_.current().serial != about_->serial;
  }

  Host& host_;
  ChangeHandler onChange_;
  std::map<std::uint64_t, Announcement> announcements_;
  struct Answer {
    Marks marks = Marks::kUnknown;
    Time readyAt = 0;
  };
  std::map<std::uint64_t, Answer> answers_;
  std::optional<std::uint32_t> emptiedAt_;
  std::optional<Announcement> about_;
  Marks marks_ = Marks::kUnknown;
  std::optional<std::uint64_t> waitingFor_;
  Time waitingSince_ = 0;
};

}  // namespace

std::unique_ptr<Layer> MakeX11Layer(Host& host) {
  return std::make_unique<X11Layer>(host);
}

}  // namespace tavelin::sim
