#include "platform/qt/clipboard_owner_watch.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <QCoreApplication>
#include <QGuiApplication>

#include <poll.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/password_hint.hpp"
#include "platform/qt/xcb_reply.hpp"

namespace tavelin::qt {
namespace {

// An owner that has not answered within a second is hung; the main thread waits no longer.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(1000);
// Enough for any list of types and for the hint; the text is read through Qt.
constexpr std::uint32_t kMaxAnswerWords = 4096;

}  // namespace

std::unique_ptr<ClipboardOwnerWatch> ClipboardOwnerWatch::Start() {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  std::unique_ptr<ClipboardOwnerWatch> watch(new ClipboardOwnerWatch);
  const xcb_setup_t* qtSetup = xcb_get_setup(x11->connection());
  watch->qtIdBase_ = qtSetup->resource_id_base;
  watch->qtIdMask_ = qtSetup->resource_id_mask;

  int screenNumber = 0;
  xcb_connection_t* own = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(own) != 0) {
    xcb_disconnect(own);
    return nullptr;
  }
  watch->own_ = own;
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(own, &xcb_xfixes_id);
  if (xfixes == nullptr || xfixes->present == 0) return nullptr;
  watch->firstEvent_ = xfixes->first_event;
  ReplyPtr<xcb_xfixes_query_version_reply_t>(
      xcb_xfixes_query_version_reply(own, xcb_xfixes_query_version(own, 1, 0), nullptr));
  watch->clipboard_ = Atom(own, "CLIPBOARD");
  watch->targets_ = Atom(own, "TARGETS");
  watch->hint_ = Atom(own, kPasswordManagerHintType);
  watch->property_ = Atom(own, "TAVELIN_SELECTION");
  xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(own));
  for (int i = 0; i < screenNumber && screen.rem > 0; ++i) xcb_screen_next(&screen);
  watch->requestor_ = xcb_generate_id(own);
  xcb_create_window(own, XCB_COPY_FROM_PARENT, watch->requestor_, screen.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_xfixes_select_selection_input(own, screen.data->root, watch->clipboard_,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  xcb_flush(own);
  // Read as they come, so that they never pile up in the X server.
  watch->ownNotifier_ =
      std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(own), QSocketNotifier::Read);
  QObject::connect(watch->ownNotifier_.get(), &QSocketNotifier::activated,
                   [raw = watch.get()] { raw->ReadOwnEvents(); });
  QCoreApplication::instance()->installNativeEventFilter(watch.get());
  return watch;
}

ClipboardOwnerWatch::~ClipboardOwnerWatch() {
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->removeNativeEventFilter(this);
  ownNotifier_.reset();
  if (own_ != nullptr) xcb_disconnect(own_);
}

void ClipboardOwnerWatch::BeginChange() {
  about_ = std::exchange(announced_, std::nullopt);
  aboutEmptiedAt_ = std::exchange(announcedEmptiedAt_, std::nullopt);
  marks_ = about_ && about_->owner != XCB_WINDOW_NONE ? ReadMarks() : Marks::kUnknown;
}

void ClipboardOwnerWatch::EndChange() {
  about_.reset();
  aboutEmptiedAt_.reset();
  marks_ = Marks::kUnknown;
}

// As the password managers' hint is read everywhere (password_hint.hpp): listed and not
// delivered counts as secret, since whoever listed it meant to restrict.
ClipboardOwnerWatch::Marks ClipboardOwnerWatch::ReadMarks() {
  const Answer targets = Convert(targets_);
  if (!targets.routed) return Marks::kGone;
  if (!targets.data) return Marks::kUnknown;
  bool listed = false;
  for (std::size_t i = 0; i + sizeof(xcb_atom_t) <= targets.data->size(); i += sizeof(xcb_atom_t)) {
    xcb_atom_t atom = XCB_ATOM_NONE;
    std::memcpy(&atom, targets.data->data() + i, sizeof atom);
    listed |= atom == hint_;
  }
  if (!listed) return Marks::kNone;
  const Answer hint = Convert(hint_);
  if (!hint.routed) return Marks::kGone;
  return !hint.data || hint.data->empty() || IsSecretHint(*hint.data) ? Marks::kSecret
                                                                      : Marks::kNone;
}

// The owner is asked right behind the request, in the same flush: the X server handles both in
// turn, so when the copy still holds the clipboard after it, the request went to its owner,
// whoever holds the clipboard by the time the answer comes.
ClipboardOwnerWatch::Answer ClipboardOwnerWatch::Convert(xcb_atom_t target) {
  answer_.reset();
  xcb_convert_selection(own_, requestor_, clipboard_, target, property_, about_->when);
  if (Look() != Copy::kHolds) return {};
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  while (!answer_ || answer_->target != target) {
    if (xcb_connection_has_error(own_) != 0) return {.routed = true, .data = {}};
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {.routed = true, .data = {}};
    pollfd p{.fd = xcb_get_file_descriptor(own_), .events = POLLIN, .revents = 0};
    poll(&p, 1, static_cast<int>(left.count()));
    ReadOwnEvents();
  }
  if (answer_->property == XCB_ATOM_NONE) return {.routed = true, .data = {}};
  const ReplyPtr<xcb_get_property_reply_t> value(
      xcb_get_property_reply(own_,
                             xcb_get_property(own_, 1, requestor_, property_,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxAnswerWords),
                             nullptr));
  if (value == nullptr) return {.routed = true, .data = {}};
  const auto* data = static_cast<const char*>(xcb_get_property_value(value.get()));
  return {.routed = true,
          .data = std::string(
              data, static_cast<std::size_t>(xcb_get_property_value_length(value.get())))};
}

// A round trip first: by its reply, every change made before it has reached our connection.
ClipboardOwnerWatch::Copy ClipboardOwnerWatch::Look() {
  if (!about_ || about_->owner == XCB_WINDOW_NONE) return Copy::kUnknown;
  const ReplyPtr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(own_, xcb_get_selection_owner(own_, clipboard_), nullptr));
  ReadOwnEvents();
  if (owner == nullptr || owner->owner != about_->owner) return Copy::kGone;
  // The same owner may have taken the clipboard again since (a manager with its next copy).
  return !newest_ || *newest_ == *about_ ? Copy::kHolds : Copy::kGone;
}

std::optional<ClipboardOwnerWatch::Times> ClipboardOwnerWatch::TimesOfChange() const {
  if (!about_ || about_->owner == XCB_WINDOW_NONE) return std::nullopt;
  return Times{about_->at, aboutEmptiedAt_};
}

// Runs before Qt handles the event, which reports the change at once (QClipboard::changed).
bool ClipboardOwnerWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t" || message == nullptr) return false;
  if (const auto change = ChangeOf(*static_cast<const xcb_generic_event_t*>(message))) {
    const bool ours = change->owner != XCB_WINDOW_NONE && (change->owner & ~qtIdMask_) == qtIdBase_;
    if (!ours) {
      announced_ = change;
      announcedEmptiedAt_ = change->owner == XCB_WINDOW_NONE ? std::nullopt : emptiedAt_;
    }
    emptiedAt_ = change->owner == XCB_WINDOW_NONE ? std::optional(change->at) : std::nullopt;
  }
  return false;
}

std::optional<ClipboardOwnerWatch::Change> ClipboardOwnerWatch::ChangeOf(
    const xcb_generic_event_t& event) const {
  if ((event.response_type & 0x7f) != firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) return {};
  const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
  if (notify.selection != clipboard_) return {};
  return Change{notify.owner, notify.selection_timestamp, notify.timestamp};
}

void ClipboardOwnerWatch::ReadOwnEvents() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(own_)) {
    if (const auto change = ChangeOf(*event)) newest_ = change;
    if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
      const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event);
      if (about_ && notify.requestor == requestor_ && notify.time == about_->when) answer_ = notify;
    }
    std::free(event);
  }
  // A broken connection stays readable: stop listening to it.
  if (xcb_connection_has_error(own_) != 0) ownNotifier_->setEnabled(false);
}

}  // namespace tavelin::qt
