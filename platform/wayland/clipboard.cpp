#include "platform/wayland/clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/password_hint.hpp"
#include "platform/wayland/data_control_protocols.hpp"
#include "platform/wayland/pipe_transfer.hpp"
#include "platform/wayland/poll_set.hpp"
#include "platform/wayland/text_types.hpp"
#include "sync/datagram.hpp"
#include "sync/error.hpp"
#include "sync/utf.hpp"

namespace tavelin::wayland {
namespace {

using namespace std::chrono_literals;

// A source that has not answered within a second is hung: what it gave is taken as a failure.
constexpr auto kTransferTimeout = 1000ms;
constexpr std::size_t kMaxHintBytes = 64;
// A secret is not measured against what a datagram can carry: it is remembered, never sent.
// This only bounds what one transfer may cost; a marked text beyond it cannot be remembered.
constexpr std::size_t kMaxSecretBytes = std::size_t{1} << 20;
// Offered beside the text types by our own sources, so that the compositor's announcement of
// our own write is told apart from everyone else's.
constexpr const char* kOwnMarkType = "application/x-tavelin-source";

EClipboardException CannotOpen(int error) {
  return EClipboardException("Zwischenablage " + std::string(std::strerror(error)) +
                             " kann nicht geöffnet werden");
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Global {
  std::uint32_t name = 0;
  std::string interface;
  std::uint32_t version = 0;
};

template <class P>
class DataControlClipboard final : public Clipboard {
 public:
  DataControlClipboard(wl_display* display, wl_seat* seat, typename P::Manager* manager,
                       LostHandler onLost)
      : display_(display), seat_(seat), manager_(manager), onLost_(std::move(onLost)) {
    if (poll_.Valid()) poll_.Add(wl_display_get_fd(display_));
    device_ = P::GetDevice(manager_, seat_);
    P::Listen(device_, &kDeviceListener, this);
    // The compositor announces the selection as it stands; that is the state we start from.
    wl_display_roundtrip(display_);
    changes_.clear();
    wl_display_flush(display_);
    WakeForWhatIsDue();
  }

  ~DataControlClipboard() override {
    sources_.clear();
    introduced_.clear();
    changes_.clear();
    offer_.reset();
    P::Destroy(device_);
    P::Destroy(manager_);
    wl_seat_destroy(seat_);
    wl_display_disconnect(display_);
  }

  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  bool broken() const { return !poll_.Valid() || wl_display_get_error(display_) != 0; }

  // The compositor announces our selection after this returns: that announcement is the write's
  // one change notification (kOurWrite). Our sources carry a mark type, so that it is told apart
  // from everyone else's and the text is not asked of ourselves through a pipe.
  void WriteText(std::u16string_view text) override {
    if (lost_) throw CannotOpen(ECONNRESET);
    auto source = std::make_unique<Source>(this, P::CreateSource(manager_), text);
    for (const std::string_view type : kTextTypes)
      P::AddType(source->proxy, std::string(type).c_str());
    P::AddType(source->proxy, kOwnMarkType);
    P::Listen(source->proxy, &kSourceListener, source.get());
    P::SetSelection(device_, source->proxy);
    newest_ = source.get();
    sources_.push_back(std::move(source));

    own_ = true;
    ownText_ = text;
    offer_.reset();
    wl_display_flush(display_);
  }

  void HearChanges(HeardHandler onHeard) override { onHeard_ = std::move(onHeard); }

  // First the clipboard as it stands, as soon as what its source gave is there: at once for our
  // own text or an empty selection. There is no chain to pass notifications on to: every client
  // hears of every change.
  void Watch(ChangeHandler onChange) override {
    onChange_ = std::move(onChange);
    changes_.clear();
    heard_.clear();
    if (own_) {
      changes_.push_back({Kind::kStanding, nullptr, ownText_, Now(), emptiedAt_});
    } else {
      changes_.push_back({Kind::kStanding, offer_, {}, Now(), emptiedAt_});
    }
    RunHandlers();
    WakeForWhatIsDue();
  }

  void Unwatch() override { onChange_ = nullptr; }

  int Fd() const override { return poll_.Fd(); }

  void Dispatch() override {
    if (lost_) return;
    // Also when a handler throws: what is left is handled at the next wake.
    struct Rewake {
      DataControlClipboard& self;
      ~Rewake() { self.WakeForWhatIsDue(); }
    } rewake{*this};
    if (wl_display_prepare_read(display_) == 0) {
      pollfd p{.fd = wl_display_get_fd(display_), .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 0) > 0) {
        wl_display_read_events(display_);
      } else {
        wl_display_cancel_read(display_);
      }
    }
    wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    if (broken()) lost_ = true;
    ContinueTransfers();
    RunHandlers();
  }

 private:
  // A text or a hint on its way from an offer's source, read whenever its pipe is readable.
  struct Transfer {
    Transfer(PollSet& p, int fd, std::size_t limit)
        : poll(p), end(fd), reader(fd, limit, PipeReader::Clock::now() + kTransferTimeout) {
      poll.Add(fd);
    }
    ~Transfer() { poll.Remove(end.get()); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    PollSet& poll;
    UniqueFd end;
    PipeReader reader;
  };

  // Our text on its way to a reader, written whenever its pipe takes more.
  struct Delivery {
    Delivery(PollSet& p, int fd, std::string text)
        : poll(p),
          end(fd),
          writer(fd, std::move(text), PipeWriter::Clock::now() + kTransferTimeout) {
      poll.AddWritable(fd);
    }
    ~Delivery() { poll.Remove(end.get()); }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    PollSet& poll;
    UniqueFd end;
    PipeWriter writer;
  };

  struct Offer {
    explicit Offer(typename P::Offer* p) : proxy(p) {}
    ~Offer() { P::Destroy(proxy); }
    Offer(const Offer&) = delete;
    Offer& operator=(const Offer&) = delete;
    // Its source has given what was asked, or failed to in time.
    bool Taken() const { return hintTransfer == nullptr && textTransfer == nullptr; }
    typename P::Offer* proxy;
    std::set<std::string, std::less<>> types;
    // What its source gave, asked for when it was announced (see Take).
    bool secret = false;
    ReadResult text;
    std::unique_ptr<Transfer> hintTransfer;
    std::unique_ptr<Transfer> textTransfer;
  };

  // What one announcement of the selection is: our own write, the selection emptied (its source
  // withdrew or ended; kOwnerLost), or a copy of someone else's; or the selection as it stands
  // when watching begins.
  using Kind = ClipboardChange::Kind;
  struct Change {
    Kind kind;
    std::shared_ptr<Offer> offer;  // someone else's contents
    std::u16string written;        // our own
    std::uint32_t at;
    std::optional<std::uint32_t> emptiedAt;
  };

  struct Source {
    Source(DataControlClipboard* o, typename P::Source* p, std::u16string_view written)
        : owner(o), proxy(p), text(written), utf8(Utf16ToUtf8(written)) {}
    ~Source() { P::Destroy(proxy); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    DataControlClipboard* owner;
    typename P::Source* proxy;
    std::u16string text;
    std::string utf8;
  };

  // ---- events from the compositor ----------------------------------------------------------

  static void DataOffer(void* data, typename P::Device*, typename P::Offer* proxy) {
    auto& self = *static_cast<DataControlClipboard*>(data);
    auto offer = std::make_shared<Offer>(proxy);
    P::Listen(proxy, &kOfferListener, offer.get());
    self.introduced_.push_back(std::move(offer));
  }

  static void OfferType(void* data, typename P::Offer*, const char* type) {
    static_cast<Offer*>(data)->types.emplace(type);
  }

  static void SelectionEvent(void* data, typename P::Device*, typename P::Offer* proxy) {
    static_cast<DataControlClipboard*>(data)->Selection(proxy);
  }

  // The primary selection (text marked with the mouse) is not shared.
  static void PrimarySelection(void* data, typename P::Device*, typename P::Offer* proxy) {
    static_cast<DataControlClipboard*>(data)->TakeIntroduced(proxy);
  }

  static void Finished(void* data, typename P::Device*) {
    static_cast<DataControlClipboard*>(data)->lost_ = true;
  }

  // A reader that does not keep up gets less, a second later; meanwhile nothing waits for it.
  static void Send(void* data, typename P::Source*, const char* type, std::int32_t fd) {
    auto& source = *static_cast<Source*>(data);
    const std::string_view wanted(type);
    if (std::find(kTextTypes.begin(), kTextTypes.end(), wanted) == kTextTypes.end()) {
      close(fd);
      return;
    }
    auto delivery = std::make_unique<Delivery>(source.owner->poll_, fd, source.utf8);
    // Most often the pipe takes it all at once.
    if (!delivery->writer.Continue()) source.owner->deliveries_.push_back(std::move(delivery));
  }

  static void Cancelled(void* data, typename P::Source*) {
    auto* source = static_cast<Source*>(data);
    auto& self = *source->owner;
    if (self.newest_ == source) self.newest_ = nullptr;
    self.sources_.remove_if([source](const auto& s) { return s.get() == source; });
  }

  static constexpr typename P::DeviceListener kDeviceListener{DataOffer, SelectionEvent, Finished,
                                                              PrimarySelection};
  static constexpr typename P::OfferListener kOfferListener{OfferType};
  static constexpr typename P::SourceListener kSourceListener{Send, Cancelled};

  // ---- the selection -------------------------------------------------------------------------

  std::shared_ptr<Offer> TakeIntroduced(typename P::Offer* proxy) {
    const auto it = std::find_if(introduced_.begin(), introduced_.end(),
                                 [proxy](const auto& o) { return o->proxy == proxy; });
    if (it == introduced_.end()) return nullptr;
    auto offer = std::move(*it);
    introduced_.erase(it);
    return offer;
  }

  // Wayland tells no time of a change: the times are those of its announcement, taken as it is
  // dispatched, on the clock of the tick count (the steady clock is CLOCK_MONOTONIC, as the tick
  // count is). A late look at two changes sees them as one moment.
  static std::uint32_t Now() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }

  // Every announcement is a change of its own, with its own times, also when several come in one
  // dispatch (a busy machine): the emptying is judged apart from the manager's restore after it.
  void Selection(typename P::Offer* proxy) {
    std::shared_ptr<Offer> offer = proxy != nullptr ? TakeIntroduced(proxy) : nullptr;
    const std::uint32_t now = Now();
    // The source went away, or emptied the selection: a manager may put a text back.
    const std::optional<std::uint32_t> emptiedAt =
        std::exchange(emptiedAt_, offer == nullptr ? std::optional(now) : std::nullopt);
    const bool marked = offer != nullptr && offer->types.contains(kOwnMarkType);
    // Our newest source still live and announced: the selection is what we last wrote, and this
    // is that write's one change notification. A foreign selection announced before ours came
    // back is a change all the same, with the contents its source gave.
    if (marked && newest_ != nullptr) {
      own_ = true;
      offer_.reset();
      changes_.push_back({Kind::kOurWrite, nullptr, newest_->text, now, emptiedAt});
      return;
    }
    own_ = false;
    offer_ = offer;
    if (offer == nullptr) {
      changes_.push_back({Kind::kOwnerLost, nullptr, {}, now, std::nullopt});
      return;
    }
    Take(*offer);
    changes_.push_back({Kind::kCopy, std::move(offer), {}, now, emptiedAt});
    heard_.push_back(now);
  }

  // The handlers run after dispatching, never from inside the Wayland library's callbacks, and
  // each change once what its source gave is there, in the order they were announced.
  void RunHandlers() {
    // First that copies were announced: their transfers may take a second.
    while (!heard_.empty() && onChange_) {
      const std::uint32_t at = heard_.front();
      heard_.pop_front();
      if (onHeard_) onHeard_(at);
    }
    while (!changes_.empty() && onChange_ && Due(changes_.front())) {
      const ClipboardChange change = ChangeOf(changes_.front());
      // Gone before the handler runs: when it throws, the next change is handled as usual.
      changes_.pop_front();
      const ChangeHandler handler = onChange_;
      handler(change);
    }
    if (!onChange_) {
      changes_.clear();
      heard_.clear();
    }
    if (lost_ && onLost_) std::exchange(onLost_, nullptr)();
  }

  static bool Due(const Change& change) { return change.offer == nullptr || change.offer->Taken(); }

  // Wakes the owner's loop when the next change can be handled, or when the first transfer still
  // under way, either way, runs out of time.
  void WakeForWhatIsDue() {
    if (!poll_.Valid()) return;
    if (!changes_.empty() && onChange_ && Due(changes_.front()))
      return poll_.WakeAt(PipeReader::Clock::now());
    std::optional<PipeReader::Clock::time_point> first;
    for (const Offer* offer : Taking()) {
      for (const auto* transfer : {offer->hintTransfer.get(), offer->textTransfer.get()}) {
        if (transfer != nullptr && (!first || transfer->reader.Deadline() < *first))
          first = transfer->reader.Deadline();
      }
    }
    for (const auto& delivery : deliveries_) {
      if (!first || delivery->writer.Deadline() < *first) first = delivery->writer.Deadline();
    }
    if (first) return poll_.WakeAt(*first);
    poll_.NoWake();
  }

  // ---- reading offers ----------------------------------------------------------------------

  // The offers whose transfers are under way: the selection's, and those of changes waiting.
  std::vector<Offer*> Taking() {
    std::vector<Offer*> offers;
    const auto add = [&offers](Offer* offer) {
      if (offer != nullptr && !offer->Taken() &&
          std::find(offers.begin(), offers.end(), offer) == offers.end())
        offers.push_back(offer);
    };
    add(offer_.get());
    for (const Change& change : changes_) add(change.offer.get());
    return offers;
  }

  // Asks the source at once, when it is announced, for its hint and its text: it may be
  // replaced in a moment, and its source gone. The hint is asked beside the text, so the text is
  // taken whole, up to kMaxSecretBytes: a secret is never measured, the change step may remember
  // a manager's takeover of one, and a text too big for a datagram is refused only when it is
  // read. Nothing here waits: the transfers go on as their pipes become readable.
  void Take(Offer& offer) {
    if (offer.types.contains(kPasswordManagerHintType)) {
      offer.hintTransfer = Ask(offer, kPasswordManagerHintType, kMaxHintBytes);
      // No pipe: as a hint that cannot be read.
      if (offer.hintTransfer == nullptr) offer.secret = true;
    }
    if (const auto type = PreferredTextType(offer.types)) {
      offer.textTransfer = Ask(offer, *type, kMaxSecretBytes);
      if (offer.textTransfer == nullptr) offer.text = {TransferOutcome::kFailed, {}, errno};
    }
  }

  std::unique_ptr<Transfer> Ask(Offer& offer, std::string_view type, std::size_t limit) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    auto transfer = std::make_unique<Transfer>(poll_, ends[0], limit);
    // The request carries a copy of the write end; ours must be closed for the end of the data
    // to show.
    const UniqueFd writeEnd(ends[1]);
    P::Receive(offer.proxy, std::string(type).c_str(), writeEnd.get());
    return transfer;
  }

  // Takes what has arrived on every pipe and gives every reader what it takes; a transfer past
  // its time ends as timed out.
  void ContinueTransfers() {
    deliveries_.remove_if([](const auto& delivery) { return delivery->writer.Continue(); });
    for (Offer* offer : Taking()) {
      if (offer->hintTransfer != nullptr && offer->hintTransfer->reader.Continue()) {
        const ReadResult& hint = offer->hintTransfer->reader.Result();
        // A hint that cannot be read counts as secret: whoever offered it meant to restrict. An
        // empty one is what a source that went away gives (a manager replaced it).
        offer->secret = hint.outcome != TransferOutcome::kComplete || hint.data.empty() ||
                        IsSecretHint(hint.data);
        offer->hintTransfer.reset();
      }
      if (offer->textTransfer != nullptr && offer->textTransfer->reader.Continue()) {
        offer->text = offer->textTransfer->reader.Result();
        offer->textTransfer.reset();
      }
    }
  }

  // The one place where what the compositor announced and what the source gave become a
  // ClipboardChange. An offer stands for one source's contents and never changes, so the hint
  // and the text belong together, whoever holds the selection by now. A transfer that brings
  // nothing cannot be told from a source that gave up: no text. A secret is never measured: it is
  // remembered, never sent; beyond kMaxSecretBytes it is a mark alone.
  static ClipboardChange ChangeOf(const Change& change) {
    using Contents = ClipboardChange::Contents;
    ClipboardChange value;
    value.kind = change.kind;
    value.at = change.at;
    value.emptiedAt = change.emptiedAt;
    const auto text = [&value](std::u16string whole) {
      whole.resize(std::min(whole.size(), whole.find(u'\0')));
      if (whole.empty()) return;
      value.contents = Contents::kText;
      value.text = std::move(whole);
    };
    const auto failed = [&value](auto error) {
      value.contents = Contents::kFailed;
      value.error = std::make_exception_ptr(std::move(error));
    };
    const Offer* offer = change.offer.get();
    if (offer == nullptr) {
      text(change.written);
      return value;
    }
    if (!PreferredTextType(offer->types)) return value;
    value.secret = offer->secret;
    const ReadResult& read = offer->text;
    switch (read.outcome) {
      case TransferOutcome::kComplete:
        if (!value.secret && read.data.size() > kMaxTextSize) {
          failed(EPackageTooBig(kPackageTooBigText));
        } else {
          text(Utf8ToUtf16(read.data));
        }
        break;
      case TransferOutcome::kTooLarge:
        if (!value.secret) failed(EPackageTooBig(kPackageTooBigText));
        break;
      case TransferOutcome::kTimedOut:
        failed(CannotOpen(ETIMEDOUT));
        break;
      case TransferOutcome::kFailed:
        failed(CannotOpen(read.error));
        break;
    }
    return value;
  }

  wl_display* display_;
  wl_seat* seat_;
  typename P::Manager* manager_;
  typename P::Device* device_ = nullptr;
  LostHandler onLost_;
  ChangeHandler onChange_;
  HeardHandler onHeard_;
  std::deque<std::uint32_t> heard_;  // copies announced, not yet told to onHeard_
  // Before the offers: their transfers leave it when they end.
  PollSet poll_;
  std::vector<std::shared_ptr<Offer>> introduced_;  // announced, not yet placed
  std::shared_ptr<Offer> offer_;                    // the selection, when it is someone else's
  bool own_ = false;                                // the selection is our newest write
  std::u16string ownText_;
  std::list<std::unique_ptr<Delivery>> deliveries_;  // our texts on their way to readers
  std::list<std::unique_ptr<Source>> sources_;       // ours until cancelled, newest last
  Source* newest_ = nullptr;                         // our newest source, while not cancelled
  // Changes found while dispatching, for the change handler once they are due.
  std::deque<Change> changes_;
  std::optional<std::uint32_t> emptiedAt_;  // the selection is empty since
  bool lost_ = false;
};

void RegistryGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface,
                    std::uint32_t version) {
  static_cast<std::vector<Global>*>(data)->push_back({name, interface, version});
}

void RegistryGlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{RegistryGlobal, RegistryGlobalRemove};

const Global* Find(const std::vector<Global>& globals, std::string_view interface) {
  const auto it = std::find_if(globals.begin(), globals.end(),
                               [interface](const Global& g) { return g.interface == interface; });
  return it != globals.end() ? &*it : nullptr;
}

template <class P>
std::unique_ptr<Clipboard> Bind(wl_display* display, wl_registry* registry, const Global& manager,
                                const Global& seat, Clipboard::LostHandler onLost) {
  const wl_interface& managerInterface = P::ManagerInterface();
  const auto managerVersion =
      std::min(manager.version, static_cast<std::uint32_t>(managerInterface.version));
  auto clipboard = std::make_unique<DataControlClipboard<P>>(
      display, static_cast<wl_seat*>(wl_registry_bind(registry, seat.name, &wl_seat_interface, 1)),
      static_cast<typename P::Manager*>(
          wl_registry_bind(registry, manager.name, &managerInterface, managerVersion)),
      std::move(onLost));
  wl_registry_destroy(registry);
  if (clipboard->broken()) return nullptr;
  return clipboard;
}

}  // namespace

std::unique_ptr<Clipboard> Clipboard::Connect(LostHandler onLost) {
  // Without it the library would try a default socket, which may be some other session's.
  if (std::getenv("WAYLAND_DISPLAY") == nullptr) return nullptr;
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return nullptr;
  std::vector<Global> globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  // The registry goes before `globals` does: Bind destroys it once the globals are bound.
  const bool listed = wl_display_roundtrip(display) >= 0;
  const Global* seat = Find(globals, wl_seat_interface.name);
  if (listed && seat != nullptr) {
    if (const Global* ext = Find(globals, ExtDataControl::ManagerInterface().name)) {
      return Bind<ExtDataControl>(display, registry, *ext, *seat, std::move(onLost));
    }
    if (const Global* wlr = Find(globals, WlrDataControl::ManagerInterface().name)) {
      return Bind<WlrDataControl>(display, registry, *wlr, *seat, std::move(onLost));
    }
  }
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return nullptr;
}

}  // namespace tavelin::wayland
