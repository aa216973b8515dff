// Windows as platform/win32 answers: the format listener posts each change, the viewer chain
// sends it (inside our own write when we are the chain's head, late when a viewer ahead passes
// it on late); a change is handled once by the clipboard's sequence number, read when the report
// is handled. Windows tells no time. A program may hold the clipboard open. Before a read opens
// the clipboard it asks the owner's window (WM_NULL, 1 s): one that does not answer is a failed
// read, and the clipboard stays free meanwhile; the system gives up at once on a window it
// counts as hung already (5 s without looking at its messages). The chain's notifications are
// passed on without waiting for the next viewer.

#include <algorithm>
#include <memory>

#include "sync/error.hpp"
#include "tests/sim/world.hpp"

namespace tavelin::sim {
namespace {

constexpr Time kOpenTriesMs = 60;  // six tries ten milliseconds apart
constexpr Time kOwnerAnswerMs = 1000;
constexpr Time kSystemCountsHungMs = 5000;

EClipboardException Denied() {
  return EClipboardException("Zwischenablage Zugriff verweigert kann nicht geöffnet werden");
}

class Win32Layer final : public Layer {
 public:
  explicit Win32Layer(Host& host) : host_(host) {}

  void Changed(const Contents& c, bool ours) override {
    Work listener;
    listener.kind = Work::Kind::kChange;
    listener.ready = c.at;
    host_.Queue(listener);
    const HostConfig& config = host_.config();
    if (config.viewerDelay == 0 && ours) {
      ClipboardChanged();  // sent inside CloseClipboard
    } else {
      Work chain = listener;
      chain.sent = true;
      chain.ready = c.at + config.viewerDelay;
      host_.Queue(chain);
    }
    if (config.doubleReports && host_.world().Chance() < 0.3) {
      Work again = listener;
      again.sent = true;
      again.ready = c.at + config.viewerDelay;
      host_.Queue(again);
    }
  }

  std::optional<Time> Handle(const Work&) override {
    ClipboardChanged();
    return std::nullopt;
  }

  bool TextAvailable() override { return host_.current().text.has_value(); }

  std::optional<ClipboardText> ReadText() override {
    Open();
    const Contents& c = host_.current();
    if (!c.text) throw Denied();
    return ClipboardText{*c.text, c.marked};
  }

  std::optional<SecretMark> SecretText() override {
    const Contents& c = host_.current();
    if (!c.marked) return std::nullopt;
    if (host_.OtherHoldsOpen()) {
      host_.Wait(kOpenTriesMs);
      host_.SecretUnread();
      return SecretMark{};  // fail closed
    }
    if (!c.text) return SecretMark{};
    return SecretMark{*c.text};
  }

  std::optional<std::u16string> ChangedText() override {
    Open();
    return host_.current().text;
  }

  ChangeTimes ChangedAt() override { return {}; }

  void WriteText(std::u16string_view text) override {
    if (host_.OtherHoldsOpen()) {
      host_.WriteWaits();
      throw Denied();  // one try
    }
    Contents c;
    c.text = std::u16string(text);
    c.origin = Origin::kTavelin;
    host_.SetContents(std::move(c), true);
  }

  void Watch(ChangeHandler onChange) override {
    onChange_ = std::move(onChange);
    handled_.reset();
    ClipboardChanged();  // joining the chain sends one notification at once
  }

  void Unwatch() override { onChange_ = nullptr; }

 private:
  void Open() {
    AskOwner();
    if (!host_.OtherHoldsOpen()) return;
    host_.Wait(kOpenTriesMs);
    if (host_.OtherHoldsOpen()) throw Denied();
  }

  // A read asks the owner first; a hung one is a failed read.
  void AskOwner() {
    const Contents& c = host_.current();
    const Time now = host_.Now();
    if (c.hangsUntil <= now || c.origin == Origin::kTavelin) return;
    if (now - c.at >= kSystemCountsHungMs) throw TimedOut();
    host_.Wait(std::min(kOwnerAnswerMs, c.hangsUntil - now));
    if (c.hangsUntil > host_.Now()) throw TimedOut();
  }

  static EClipboardException TimedOut() {
    return EClipboardException("Zwischenablage Zeitüberschreitung kann nicht geöffnet werden");
  }

  void ClipboardChanged() {
    if (!onChange_) return;
    const std::uint64_t sequence = host_.current().serial;
    if (sequence == handled_) return;
    // The copies in between were replaced before anyone here could look at them.
    if (handled_) {
      for (std::uint64_t s = *handled_ + 1; s < sequence; ++s) {
        if (const Contents* c = host_.History(s)) {
          host_.world().ledger.Unaskable(c->copy);
          host_.Unasked(c->at);
        }
      }
    }
    handled_ = sequence;
    host_.Heard(host_.current().at);
    host_.OwnChange(host_.current().origin == Origin::kTavelin);
    onChange_();
    host_.OwnChange(false);
  }

  Host& host_;
  ChangeHandler onChange_;
  std::optional<std::uint64_t> handled_;
};

}  // namespace

std::unique_ptr<Layer> MakeWin32Layer(Host& host) {
  return std::make_unique<Win32Layer>(host);
}

}  // namespace tavelin::sim
