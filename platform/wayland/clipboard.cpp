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
#include "platform/wayland/text_types.hpp"
#include "sync/datagram.hpp"
#include "sync/error.hpp"
#include "sync/utf.hpp"

namespace tavelin::wayland {
namespace {

using namespace std::chrono_literals;

// A source that has not answered within a second is hung; the main thread waits no longer.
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
    device_ = P::GetDevice(manager_, seat_);
    P::Listen(device_, &kDeviceListener, this);
    // The compositor announces the selection as it stands; that is the state we start from.
    wl_display_roundtrip(display_);
    announced_.clear();
  }

  ~DataControlClipboard() override {
    sources_.clear();
    introduced_.clear();
    announced_.clear();
    offer_.reset();
    P::Destroy(device_);
    P::Destroy(manager_);
    wl_seat_destroy(seat_);
    wl_display_disconnect(display_);
  }

  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  bool broken() const { return wl_display_get_error(display_) != 0; }

  bool TextAvailable() override {
    if (lost_) return false;
    return own_ || (offer_ != nullptr && PreferredTextType(offer_->types));
  }

  // An offer stands for one source's contents and never changes: the hint and the text asked of
  // it belong together.
  std::optional<ClipboardText> ReadText() override {
    if (lost_) throw CannotOpen(ECONNRESET);
    if (own_) return ClipboardText{ownText_.substr(0, ownText_.find(u'\0'))};
    // Announced with a text type a moment ago; gone by now means the source went away.
    if (offer_ == nullptr) throw CannotOpen(ENOENT);
    const bool secret = MarkedSecret(*offer_);
    const std::optional<std::u16string> text =
        ReadOfferedText(*offer_, secret ? kMaxSecretBytes : kMaxTextSize);
    if (!text || text->empty()) return std::nullopt;
    return ClipboardText{text->substr(0, text->find(u'\0')), secret};
  }

  // Asked of the offer that the notification being handled is about: a manager may have
  // replaced it already. Its source may then be gone, and its text with it.
  std::optional<SecretMark> SecretText() override {
    if (lost_) return std::nullopt;
    Offer* offer = Changed();
    if (offer == nullptr || !MarkedSecret(*offer)) return std::nullopt;
    return SecretMark{WholeText(*offer)};
  }

  ChangeTimes ChangedAt() override { return about_ != nullptr ? about_->times : ChangeTimes{}; }

  std::optional<std::u16string> ChangedText() override {
    if (lost_) return std::nullopt;
    Offer* offer = Changed();
    if (offer == nullptr) return std::nullopt;
    return WholeText(*offer);
  }

  // The compositor announces our selection after this returns: that announcement is the write's
  // one change notification. Our sources carry a mark type, so that it is told apart from
  // everyone else's and the text is not asked of ourselves through a pipe, which would wait on
  // the thread that has to answer.
  void WriteText(std::u16string_view text) override {
    if (lost_) throw CannotOpen(ECONNRESET);
    auto source = std::make_unique<Source>(this, P::CreateSource(manager_), Utf16ToUtf8(text));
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

  // Like joining the Windows viewer chain: one notification at once for the clipboard as it
  // stands. There is no chain to pass notifications on to: every client hears of every change.
  void Watch(ChangeHandler onChange) override {
    onChange_ = std::move(onChange);
    announced_.clear();
    onChange_();
  }

  void Unwatch() override { onChange_ = nullptr; }

  int Fd() const override { return wl_display_get_fd(display_); }

  void Dispatch() override {
    if (lost_) return;
    if (wl_display_prepare_read(display_) == 0) {
      pollfd p{.fd = Fd(), .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 0) > 0) {
        wl_display_read_events(display_);
      } else {
        wl_display_cancel_read(display_);
      }
    }
    wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    if (broken()) lost_ = true;
    RunHandlers();
  }

 private:
  struct Offer {
    explicit Offer(typename P::Offer* p) : proxy(p) {}
    ~Offer() { P::Destroy(proxy); }
    Offer(const Offer&) = delete;
    Offer& operator=(const Offer&) = delete;
    typename P::Offer* proxy;
    std::set<std::string, std::less<>> types;
    std::optional<bool> secret;  // asked once, when first needed
    ChangeTimes times;           // when it was announced; see Selection
  };

  struct Source {
    Source(DataControlClipboard* o, typename P::Source* p, std::string text)
        : owner(o), proxy(p), utf8(std::move(text)) {}
    ~Source() { P::Destroy(proxy); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    DataControlClipboard* owner;
    typename P::Source* proxy;
    std::string utf8;
  };

  // ---- events from the compositor ----------------------------------------------------------

  static void DataOffer(void* data, typename P::Device*, typename P::Offer* proxy) {
    auto& self = *static_cast<DataControlClipboard*>(data);
    auto offer = std::make_unique<Offer>(proxy);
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

  static void Send(void* data, typename P::Source*, const char* type, std::int32_t fd) {
    const UniqueFd target(fd);
    const std::string_view wanted(type);
    if (std::find(kTextTypes.begin(), kTextTypes.end(), wanted) == kTextTypes.end()) return;
    // A reader that does not keep up gets less; the main thread does not wait for it long.
    WriteAll(target.get(), static_cast<Source*>(data)->utf8, kTransferTimeout);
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

  std::unique_ptr<Offer> TakeIntroduced(typename P::Offer* proxy) {
    const auto it = std::find_if(introduced_.begin(), introduced_.end(),
                                 [proxy](const auto& o) { return o->proxy == proxy; });
    if (it == introduced_.end()) return nullptr;
    auto offer = std::move(*it);
    introduced_.erase(it);
    return offer;
  }

  // Wayland tells no time of a change: the times are those of its announcement, so a late look
  // at two changes sees them as one moment.
  static std::uint32_t Now() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }

  void Selection(typename P::Offer* proxy) {
    auto offer = proxy != nullptr ? TakeIntroduced(proxy) : nullptr;
    // The source went away, or emptied the selection: a manager may put a text back.
    const std::optional<std::uint32_t> emptiedAt =
        std::exchange(emptiedAt_, proxy == nullptr ? std::optional(Now()) : std::nullopt);
    if (offer != nullptr) offer->times = {Now(), emptiedAt};
    const bool marked = offer != nullptr && offer->types.contains(kOwnMarkType);
    // Our newest source still live and announced: the selection is what we last wrote, and this
    // is that write's one change notification, which the rules expect and consume. A foreign
    // selection announced before ours came back is a change all the same: whatever the rules
    // then read is our write, which just went over the network and is not sent again.
    if (marked && newest_ != nullptr) {
      own_ = true;
      offer_.reset();
      announced_.push_back(nullptr);
      return;
    }
    own_ = false;
    offer_ = std::move(offer);
    announced_.push_back(offer_);
  }

  // The handlers run after dispatching, never from inside the Wayland library's callbacks.
  void RunHandlers() {
    while (!announced_.empty() && onChange_) {
      // Reset also when the handler throws: the next change is handled as usual.
      struct Handling {
        DataControlClipboard& self;
        explicit Handling(DataControlClipboard& s) : self(s) {
          self.about_ = std::move(self.announced_.front());
          self.announced_.pop_front();
          self.handling_ = true;
        }
        ~Handling() {
          self.handling_ = false;
          self.about_.reset();
        }
        Handling(const Handling&) = delete;
        Handling& operator=(const Handling&) = delete;
      } handling(*this);
      onChange_();
    }
    announced_.clear();
    if (lost_ && onLost_) std::exchange(onLost_, nullptr)();
  }

  // ---- reading offers ----------------------------------------------------------------------

  ReadResult Receive(Offer& offer, std::string_view type, std::size_t limit) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
      return {.outcome = TransferOutcome::kFailed, .data = {}, .error = errno};
    const UniqueFd readEnd(ends[0]);
    {
      // The request carries a copy of the write end; ours must be closed for the end of the
      // data to show.
      const UniqueFd writeEnd(ends[1]);
      P::Receive(offer.proxy, std::string(type).c_str(), writeEnd.get());
    }
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      return {.outcome = TransferOutcome::kFailed, .data = {}, .error = errno};
    }
    return ReadAll(readEnd.get(), limit, kTransferTimeout);
  }

  // The offer that the notification being handled is about, none for our own writes.
  Offer* Changed() { return handling_ ? about_.get() : own_ ? nullptr : offer_.get(); }

  // The offer's text up to its first NUL, for remembering; nullopt when it cannot be had: its
  // source gone (a manager replaced it), failed or too slow, or the text beyond kMaxSecretBytes.
  std::optional<std::u16string> WholeText(Offer& offer) {
    const auto type = PreferredTextType(offer.types);
    if (!type) return std::nullopt;
    const ReadResult read = Receive(offer, *type, kMaxSecretBytes);
    if (read.outcome != TransferOutcome::kComplete || read.data.empty()) return std::nullopt;
    const std::u16string text = Utf8ToUtf16(read.data);
    return text.substr(0, text.find(u'\0'));
  }

  // With `limit` kMaxTextSize a longer text is refused as too big for a datagram; with any other
  // it is not measured, and gives nullopt.
  std::optional<std::u16string> ReadOfferedText(Offer& offer, std::size_t limit) {
    const auto type = PreferredTextType(offer.types);
    if (!type) throw CannotOpen(ENOENT);
    const ReadResult read = Receive(offer, *type, limit);
    switch (read.outcome) {
      case TransferOutcome::kComplete:
        break;
      case TransferOutcome::kTooLarge:
        if (limit != kMaxTextSize) return std::nullopt;
        throw EPackageTooBig(kPackageTooBigText);
      case TransferOutcome::kTimedOut:
        throw CannotOpen(ETIMEDOUT);
      case TransferOutcome::kFailed:
        throw CannotOpen(read.error);
    }
    return Utf8ToUtf16(read.data);
  }

  // A hint that cannot be read counts as secret: whoever offered it meant to restrict. Asked once
  // per offer.
  bool MarkedSecret(Offer& offer) {
    if (!offer.types.contains(kPasswordManagerHintType)) return false;
    if (!offer.secret) {
      const ReadResult hint = Receive(offer, kPasswordManagerHintType, kMaxHintBytes);
      // An empty hint is what a source that went away gives (a manager replaced it).
      offer.secret = hint.outcome != TransferOutcome::kComplete || hint.data.empty() ||
                     IsSecretHint(hint.data);
    }
    return *offer.secret;
  }

  wl_display* display_;
  wl_seat* seat_;
  typename P::Manager* manager_;
  typename P::Device* device_ = nullptr;
  LostHandler onLost_;
  ChangeHandler onChange_;
  std::vector<std::unique_ptr<Offer>> introduced_;  // announced, not yet placed
  std::shared_ptr<Offer> offer_;                    // the selection, when it is someone else's
  bool own_ = false;                                // the selection is our newest write
  std::u16string ownText_;
  std::list<std::unique_ptr<Source>> sources_;  // ours until cancelled, newest last
  Source* newest_ = nullptr;                    // our newest source, while not cancelled
  // Changes found while dispatching, for the change handler afterwards: each with the offer it
  // is about (none for our own writes).
  std::deque<std::shared_ptr<Offer>> announced_;
  std::shared_ptr<Offer> about_;            // the one being handled
  std::optional<std::uint32_t> emptiedAt_;  // the selection is empty since
  bool handling_ = false;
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
