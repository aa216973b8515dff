#include "platform/qt/clipboard_asker.hpp"

#include <poll.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/password_hint.hpp"
#include "platform/qt/xcb_reply.hpp"

namespace tavelin::qt {
namespace {

// An owner that has not answered within a second is hung; we wait no longer.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(1000);
// Enough for any list of types and for the hint; the text is read through Qt.
constexpr std::uint32_t kMaxAnswerWords = 4096;
// More than the changes that come in one burst.
constexpr std::size_t kRecentKept = 8;

}  // namespace

std::unique_ptr<ClipboardAsker> ClipboardAsker::Connect() {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  std::unique_ptr<ClipboardAsker> asker(new ClipboardAsker);
  asker->connection_ = connection;
  if (asker->Broken()) return nullptr;
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
  if (xfixes == nullptr || xfixes->present == 0) return nullptr;
  asker->firstEvent_ = xfixes->first_event;
  ReplyPtr<xcb_xfixes_query_version_reply_t>(xcb_xfixes_query_version_reply(
      connection, xcb_xfixes_query_version(connection, 1, 0), nullptr));
  asker->clipboard_ = Atom(connection, "CLIPBOARD");
  asker->targets_ = Atom(connection, "TARGETS");
  asker->hint_ = Atom(connection, kPasswordManagerHintType);
  asker->property_ = Atom(connection, "TAVELIN_SELECTION");
  xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screen.rem > 0; ++i) xcb_screen_next(&screen);
  asker->requestor_ = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, asker->requestor_, screen.data->root, 0, 0, 1,
                    1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_xfixes_select_selection_input(connection, screen.data->root, asker->clipboard_,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  xcb_flush(connection);
  return asker;
}

ClipboardAsker::~ClipboardAsker() {
  xcb_disconnect(connection_);
}

std::optional<ClipboardChange> ClipboardAsker::ChangeOf(const xcb_generic_event_t& event) const {
  if ((event.response_type & 0x7f) != firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) return {};
  const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
  if (notify.selection != clipboard_) return {};
  return ClipboardChange{notify.owner, notify.selection_timestamp, notify.timestamp};
}

void ClipboardAsker::ReadEvents() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    if (const auto change = ChangeOf(*event)) {
      changes_.push_back(*change);
      recent_.push_back({*change, event->full_sequence});
      if (recent_.size() > kRecentKept) recent_.pop_front();
    }
    if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
      const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event);
      if (asked_ && notify.requestor == requestor_ && notify.time == asked_->when) answer_ = notify;
    }
    std::free(event);
  }
}

std::vector<ClipboardChange> ClipboardAsker::TakeChanges() {
  return std::exchange(changes_, {});
}

// Changes made after the server answered may have been read with the answer already: they came
// later than the question and do not count.
bool ClipboardAsker::Holds(const ClipboardChange& change) {
  const xcb_get_selection_owner_cookie_t question =
      xcb_get_selection_owner(connection_, clipboard_);
  const ReplyPtr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(connection_, question, nullptr));
  ReadEvents();
  if (owner == nullptr || owner->owner != change.owner) return false;
  return HeldAt(change, question.sequence, owner->owner);
}

// Each change is announced with the sequence number of our request that the server had handled
// last when it made the change: one announced with a lower number than `sequence` came before
// that request.
bool ClipboardAsker::HeldAt(const ClipboardChange& change, std::uint32_t sequence,
                            xcb_window_t owner) const {
  const auto newest = std::find_if(recent_.rbegin(), recent_.rend(),
                                   [&](const Sequenced& s) { return s.sequence < sequence; });
  if (newest == recent_.rend()) return owner == change.owner;
  // The same owner may have taken the clipboard again before (a manager with its next copy).
  return newest->change == change;
}

CopyMarks ClipboardAsker::ReadMarks(const ClipboardChange& change) {
  const Answer targets = Convert(change, targets_);
  if (!targets.routed) return CopyMarks::kGone;
  if (!targets.data) return CopyMarks::kUnknown;
  bool listed = false;
  for (std::size_t i = 0; i + sizeof(xcb_atom_t) <= targets.data->size(); i += sizeof(xcb_atom_t)) {
    xcb_atom_t atom = XCB_ATOM_NONE;
    std::memcpy(&atom, targets.data->data() + i, sizeof atom);
    listed |= atom == hint_;
  }
  if (!listed) return CopyMarks::kNone;
  // A copy replaced right after it listed the hint (a manager quick to take it over) still listed
  // it: not delivered.
  const Answer hint = Convert(change, hint_);
  return !hint.routed || !hint.data || hint.data->empty() || IsSecretHint(*hint.data)
             ? CopyMarks::kSecret
             : CopyMarks::kNone;
}

// The owner is asked right behind the request, in the same flush, so that every change made
// before the request is known by the owner's answer. When nobody took the clipboard before the
// server handled the request, it went to the copy's owner, whoever holds the clipboard by the
// time the answer comes.
ClipboardAsker::Answer ClipboardAsker::Convert(const ClipboardChange& change, xcb_atom_t target) {
  answer_.reset();
  asked_ = change;
  const std::uint32_t request =
      xcb_convert_selection(connection_, requestor_, clipboard_, target, property_, change.when)
          .sequence;
  const ReplyPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr));
  ReadEvents();
  if (!HeldAt(change, request, owner != nullptr ? owner->owner : xcb_window_t{XCB_WINDOW_NONE}))
    return {};
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  while (!answer_ || answer_->target != target) {
    if (Broken()) return {.routed = true, .data = {}};
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {.routed = true, .data = {}};
    pollfd p{.fd = Fd(), .events = POLLIN, .revents = 0};
    poll(&p, 1, static_cast<int>(left.count()));
    ReadEvents();
  }
  if (answer_->property == XCB_ATOM_NONE) return {.routed = true, .data = {}};
  const ReplyPtr<xcb_get_property_reply_t> value(
      xcb_get_property_reply(connection_,
                             xcb_get_property(connection_, 1, requestor_, property_,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxAnswerWords),
                             nullptr));
  if (value == nullptr) return {.routed = true, .data = {}};
  const auto* data = static_cast<const char*>(xcb_get_property_value(value.get()));
  return {.routed = true,
          .data = std::string(
              data, static_cast<std::size_t>(xcb_get_property_value_length(value.get())))};
}

}  // namespace tavelin::qt
