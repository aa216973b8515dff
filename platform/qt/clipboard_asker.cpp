#include "platform/qt/clipboard_asker.hpp"

#include <poll.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/password_hint.hpp"
#include "platform/qt/tick_count.hpp"
#include "platform/qt/xcb_reply.hpp"
#include "sync/datagram.hpp"
#include "sync/utf.hpp"

namespace tavelin::qt {
namespace {

// A copy whose owner has not told all we ask within a second is hung; we wait no longer.
constexpr auto kCaptureTimeout = std::chrono::milliseconds(1000);
// Enough for any list of types and for the hint.
constexpr std::uint32_t kMaxListWords = 4096;
// One byte more than the longest text a datagram carries tells a text too long.
constexpr std::uint32_t kMaxTextWords = kMaxTextSize / 4 + 1;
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
  asker->incr_ = Atom(connection, "INCR");
  asker->utf8String_ = Atom(connection, "UTF8_STRING");
  // UTF-8 first: STRING is Latin-1 and cannot carry most of what users copy; TEXT lets the owner
  // choose, and its answer's type tells which.
  asker->textTypes_ = {asker->utf8String_, Atom(connection, "text/plain;charset=utf-8"),
                       XCB_ATOM_STRING, Atom(connection, "TEXT"), Atom(connection, "text/plain")};
  asker->property_ = Atom(connection, "TAVELIN_SELECTION");
  xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screen.rem > 0; ++i) xcb_screen_next(&screen);
  asker->requestor_ = xcb_generate_id(connection);
  // Told of our property's changes: an incremental transfer goes on when we delete each part.
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, asker->requestor_, screen.data->root, 0, 0, 1,
                    1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                    &events);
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

void ClipboardAsker::ReadEvents() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
      const auto& notify = *reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
      if (notify.selection == clipboard_) {
        const OwnerChange change{notify.owner, notify.selection_timestamp, notify.timestamp};
        changes_.push_back(change);
        clock_.Heard(notify.timestamp, TickCount());
        recent_.push_back({change, event->full_sequence});
        if (recent_.size() > kRecentKept) recent_.pop_front();
      }
    } else if (type == XCB_SELECTION_NOTIFY) {
      const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event);
      if (asked_ && notify.requestor == requestor_ && notify.time == asked_->when) answer_ = notify;
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event);
      propertyWritten_ |= notify.window == requestor_ && notify.atom == property_ &&
                          notify.state == XCB_PROPERTY_NEW_VALUE;
    }
    std::free(event);
  }
}

std::vector<OwnerChange> ClipboardAsker::TakeChanges() {
  return std::exchange(changes_, {});
}

xcb_window_t ClipboardAsker::StartFromOwner() {
  const ReplyPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr));
  ReadEvents();
  changes_.clear();
  recent_.clear();
  return owner != nullptr ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
}

template <class Done>
bool ClipboardAsker::WaitFor(Done done, Deadline deadline) {
  ReadEvents();
  while (!done()) {
    if (Broken()) return false;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[] = {{.fd = Fd(), .events = POLLIN, .revents = 0},
                    {.fd = stop_, .events = POLLIN, .revents = 0}};
    poll(fds, 2, static_cast<int>(left.count()));
    if (fds[1].revents != 0) return false;
    ReadEvents();
  }
  return true;
}

// Each change is announced with the sequence number of our request that the server had handled
// last when it made the change: one announced with a lower number than `sequence` came before
// that request.
bool ClipboardAsker::HeldAt(const OwnerChange& change, std::uint32_t sequence,
                            xcb_window_t owner) const {
  const auto newest = std::find_if(recent_.rbegin(), recent_.rend(),
                                   [&](const Sequenced& s) { return s.sequence < sequence; });
  if (newest == recent_.rend()) return owner == change.owner;
  // The same owner may have taken the clipboard again before (a manager with its next copy).
  return newest->change == change;
}

CopyContent ClipboardAsker::Capture(const OwnerChange& change) {
  const Deadline deadline = std::chrono::steady_clock::now() + kCaptureTimeout;
  const Answer targets = Convert(change, targets_, deadline, kMaxListWords);
  CopyContent content;
  if (!targets.routed || !targets.data) {
    content.marks = targets.routed ? CopyMarks::kUnknown : CopyMarks::kGone;
    return content;
  }
  bool hintListed = false;
  auto text = textTypes_.end();
  for (std::size_t i = 0; i + sizeof(xcb_atom_t) <= targets.data->size(); i += sizeof(xcb_atom_t)) {
    xcb_atom_t atom = XCB_ATOM_NONE;
    std::memcpy(&atom, targets.data->data() + i, sizeof atom);
    hintListed |= atom == hint_;
    text = std::min(text, std::find(textTypes_.begin(), textTypes_.end(), atom));
  }
  content.marks = hintListed ? HintMarks(change, deadline) : CopyMarks::kNone;
  content.offersText = text != textTypes_.end();
  if (content.offersText) ReadText(change, *text, deadline, content);
  return content;
}

// A copy replaced right after it listed the hint (a manager quick to take it over) still listed
// it: not delivered.
CopyMarks ClipboardAsker::HintMarks(const OwnerChange& change, Deadline deadline) {
  const Answer hint = Convert(change, hint_, deadline, kMaxListWords);
  return !hint.routed || !hint.data || hint.data->empty() || IsSecretHint(*hint.data)
             ? CopyMarks::kSecret
             : CopyMarks::kNone;
}

// An empty transfer is what a failed one looks like on X11 too: neither counts as a text.
void ClipboardAsker::ReadText(const OwnerChange& change, xcb_atom_t target, Deadline deadline,
                              CopyContent& content) {
  const Answer answer = Convert(change, target, deadline, kMaxTextWords);
  if (!answer.data) return;
  if (answer.type == incr_) {
    // Owners send a text in parts only when it is far longer than a datagram (xclip from about
    // 1 MB, Qt and GTK later), and some say nothing of its size.
    content.tooLong = true;
    DrainIncrements(deadline);
    return;
  }
  if (answer.size > kMaxTextSize) {
    content.tooLong = true;
    return;
  }
  std::u16string text;
  if (answer.type == XCB_ATOM_STRING) {
    for (const char c : *answer.data) text.push_back(static_cast<unsigned char>(c));  // Latin-1
  } else {
    text = Utf8ToUtf16(*answer.data);
  }
  text.resize(std::min(text.size(), text.find(u'\0')));
  if (!text.empty()) content.text = std::move(text);
}

// The owner writes each part once we deleted the one before, and a part of no bytes ends it.
void ClipboardAsker::DrainIncrements(Deadline deadline) {
  propertyWritten_ = false;
  for (;;) {
    if (!WaitFor([this] { return propertyWritten_; }, deadline)) return;
    propertyWritten_ = false;
    // Asked for none of its bytes, the property is deleted only when it has none: the end.
    const ReplyPtr<xcb_get_property_reply_t> part(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 1, requestor_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
        nullptr));
    if (part == nullptr || part->bytes_after == 0) return;
    xcb_delete_property(connection_, requestor_, property_);
    xcb_flush(connection_);
  }
}

// The owner is asked right behind the request, in the same flush, so that every change made
// before the request is known by the owner's answer. When nobody took the clipboard before the
// server handled the request, it went to the copy's owner, whoever holds the clipboard by the
// time the answer comes.
ClipboardAsker::Answer ClipboardAsker::Convert(const OwnerChange& change, xcb_atom_t target,
                                               Deadline deadline, std::uint32_t maxWords) {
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
  if (!WaitFor([&] { return answer_ && answer_->target == target; }, deadline) ||
      answer_->property == XCB_ATOM_NONE) {
    return Routed();
  }
  // Deleted as it is read, unless part of it is left.
  const ReplyPtr<xcb_get_property_reply_t> value(
      xcb_get_property_reply(connection_,
                             xcb_get_property(connection_, 1, requestor_, property_,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, maxWords),
                             nullptr));
  if (value == nullptr) return Routed();
  if (value->bytes_after > 0) xcb_delete_property(connection_, requestor_, property_);
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(value.get()));
  const auto* data = static_cast<const char*>(xcb_get_property_value(value.get()));
  Answer answer = Routed();
  answer.data = std::string(data, length);
  answer.type = value->type;
  answer.size = length + value->bytes_after;
  return answer;
}

}  // namespace tavelin::qt
