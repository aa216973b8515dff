// Windows as platform/win32 captures each change: the format listener posts each change, the
// viewer chain sends it (inside our own write when we are the chain's head, late when a viewer
// ahead passes it on late); a change is handled once by the clipboard's sequence number, current
// when the report is handled, and captured then, with one opening of the clipboard. Windows
// tells no time: a change is dated when its report is handled. A program may hold the clipboard
// open (the opening is tried for 60 ms). Before the opening the owner's window is asked
// (WM_NULL, 1 s): one that does not answer is a failed read, and the clipboard stays free
// meanwhile; the system gives up at once on a window it counts as hung already (5 s without
// looking at its messages). Our own write is reported by the write, and the sequence number it
// left is handled then. Joining the chain reports the clipboard as it stands at once. The chain's
// notifications are passed on without waiting for the next viewer.

#include <algorithm>
#include <exception>
#include <memory>

#include "sync/datagram.hpp"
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
    // Our own write is reported by the write; the chain's report of it, sent inside
    // CloseClipboard when we head the chain, finds its sequence number handled.
    if (config.viewerDelay != 0 || !ours) {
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

  void WriteText(std::u16string_view text) override {
    if (host_.OtherHoldsOpen()) {
      host_.WriteWaits();
      throw Denied();  // one try
    }
    Contents c;
    c.text = std::u16string(text);
    c.origin = Origin::kTavelin;
    host_.SetContents(std::move(c), true);
    ClipboardChanged();  // reported by the write, with the text it wrote
  }

  void Watch(ChangeHandler onChange) override {
    onChange_ = std::move(onChange);
    handled_.reset();
    ClipboardChanged();  // joining the chain sends one notification at once
  }

  void Unwatch() override { onChange_ = nullptr; }

 private:
  // One report handled: the change of the sequence number current now, captured now.
  void ClipboardChanged() {
    if (!onChange_) return;
    const std::uint64_t sequence = host_.current().serial;
    if (sequence == handled_) return;
    const bool standing = !handled_;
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
    const bool ours = host_.current().origin == Origin::kTavelin;
    if (!standing) host_.Heard(host_.current().at);
    ClipboardChange change = Capture();
    change.kind = standing ? ClipboardChange::Kind::kStanding
                  : ours   ? ClipboardChange::Kind::kOurWrite
                           : ClipboardChange::Kind::kCopy;
    host_.OwnChange(ours);
    onChange_(change);
    host_.OwnChange(false);
  }

  // The owner asked first, then one opening of the clipboard for the text and its mark.
  ClipboardChange Capture() {
    using Kind = ClipboardChange::Contents;
    ClipboardChange v;
    v.at = host_.Tick();
    const Contents& c = host_.current();
    if (!c.text) return v;  // emptied: no text offered
    v.secret = c.marked;
    const auto failed = [&] {
      v.contents = Kind::kFailed;
      v.error = std::current_exception();
      if (c.marked) host_.SecretUnread();
    };
    try {
      Open();
      if (!c.marked) CheckTextFits(c.text->size());
    } catch (const EClipboardException&) {
      failed();
      return v;
    } catch (const EPackageTooBig&) {
      failed();
      return v;
    }
    v.contents = Kind::kText;
    v.text = *c.text;
    return v;
  }

  void Open() {
    AskOwner();
    if (!host_.OtherHoldsOpen()) return;
    host_.Wait(kOpenTriesMs);
    if (host_.OtherHoldsOpen()) throw Denied();
  }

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

  Host& host_;
  ChangeHandler onChange_;
  std::optional<std::uint64_t> handled_;
};

}  // namespace

std::unique_ptr<Layer> MakeWin32Layer(Host& host) {
  return std::make_unique<Win32Layer>(host);
}

}  // namespace tavelin::sim
