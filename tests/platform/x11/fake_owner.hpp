/*
 * Claims the CLIPBOARD selection on an xcb connection of its own and serves what a test hands
 * over, so that the reader under test talks to a second X client. The constructor claims the
 * selection and starts a thread, which answers a request with a property on the requestor's window
 * and then a notification. A text in parts leaves its progress behind, and the requestor's
 * deletions of the property drive it on. The connection is the thread's alone until the destructor
 * has joined it.
 */
#pragma once

// Another program that copied, for the X11 tests: it owns CLIPBOARD on a connection of its own.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/qt/xcb_reply.hpp"

namespace tavelin::qt {

struct Offered {
  // A refused type is still listed under TARGETS, so a reader can see it and yet not get it.
  // kInParts uses the INCR protocol whatever the length of the data.
  enum class How { kDeliver, kRefuse, kInParts };
  Offered(std::string t, std::string d, std::string ty = "", How h = How::kDeliver)
      : target(std::move(t)), data(std::move(d)), type(std::move(ty)), how(h) {}
  std::string target;
  std::string data;
  std::string type;  // of the answer; the target's own when empty
  How how;
};

// Another program that copied: it owns CLIPBOARD and answers for the types given on a thread of
// its own, as X11 programs do; a hung one answers nothing at all.
class FakeOwner {
 public:
  explicit FakeOwner(std::vector<Offered> offered, bool hung = false)
      : offered_(std::move(offered)), connection_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = Atom(connection_, "CLIPBOARD");
    targets_ = Atom(connection_, "TARGETS");
    incr_ = Atom(connection_, "INCR");
    xcb_set_selection_owner(connection_, window_, clipboard_, XCB_CURRENT_TIME);
    // Waits for a reply so that the server has handled the claim before the constructor returns.
    // Requests on other connections are not ordered against this one, so a test could otherwise
    // look too early.
    ReplyPtr<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr));
    // Started last, when the window and the atoms the thread uses are set. A hung owner holds the
    // selection without a thread to read its requests.
    if (!hung) thread_ = std::thread([this] { Run(); });
  }
  ~FakeOwner() {
    const std::uint64_t one = 1;
    // Nobody reads the eventfd, so it stays readable and a thread busy with events still finds the
    // stop at its next poll. The join comes before the connection and the eventfd are closed under
    // it.
    if (write(stop_, &one, sizeof one) != sizeof one) ADD_FAILURE() << "cannot stop the owner";
    if (thread_.joinable()) thread_.join();
    xcb_disconnect(connection_);
    close(stop_);
  }
  FakeOwner(const FakeOwner&) = delete;
  FakeOwner& operator=(const FakeOwner&) = delete;

  xcb_window_t Window() const { return window_; }
  // It sent the last, empty part of a text in parts: the reader took it to its end.
  bool PartsEnded() const { return partsEnded_; }

 private:
  void Run() {
    for (;;) {
      // Empties xcb's own queue before sleeping: waiting for a reply can already have taken events
      // off the socket, and poll would not wake for those.
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST)
          Answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        if (type == XCB_PROPERTY_NOTIFY)
          NextPart(*reinterpret_cast<xcb_property_notify_event_t*>(event));
        std::free(event);
      }
      pollfd fds[] = {{.fd = xcb_get_file_descriptor(connection_), .events = POLLIN, .revents = 0},
                      {.fd = stop_, .events = POLLIN, .revents = 0}};
      poll(fds, 2, -1);
      if (fds[1].revents != 0) return;
    }
  }

  // The units are those of the format: bytes for 8, four-byte items for 32. This only queues the
  // request; the callers flush.
  void Put(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
           const void* data, std::size_t units) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, format,
                        static_cast<std::uint32_t>(units), data);
  }

  void Answer(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = request.property;
    notify.time = request.time;
    const auto offered = std::find_if(offered_.begin(), offered_.end(), [&](const Offered& o) {
      return Atom(connection_, o.target) == request.target;
    });
    if (request.target == targets_) {
      std::vector<xcb_atom_t> atoms{targets_};
      for (const Offered& o : offered_) atoms.push_back(Atom(connection_, o.target));
      Put(request.requestor, request.property, XCB_ATOM_ATOM, 32, atoms.data(), atoms.size());
    } else if (offered == offered_.end() || offered->how == Offered::How::kRefuse) {
      // A notification without a property tells the requestor that the conversion failed.
      notify.property = XCB_ATOM_NONE;
    } else {
      const xcb_atom_t type =
          Atom(connection_, offered->type.empty() ? offered->target : offered->type);
      if (offered->how == Offered::How::kInParts) {
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // The server reports deletions only to clients that selected them, so this must precede
        // the INCR property, whose deletion asks for the first part.
        xcb_change_window_attributes(connection_, request.requestor, XCB_CW_EVENT_MASK, &events);
        const auto size = static_cast<std::uint32_t>(offered->data.size());
        Put(request.requestor, request.property, incr_, 32, &size, 1);
        parts_ = Parts{request.requestor, request.property, type, offered->data, 0};
      } else {
        Put(request.requestor, request.property, type, 8, offered->data.data(),
            offered->data.size());
      }
    }
    xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(connection_);
  }

  // Each part once the reader deleted the one before; an empty one ends the text.
  void NextPart(const xcb_property_notify_event_t& event) {
    // Writing a part is reported here too, as a new value. Acting on that would overwrite the part
    // before the reader took it.
    if (!parts_ || event.window != parts_->window || event.atom != parts_->property ||
        event.state != XCB_PROPERTY_DELETE) {
      return;
    }
    // 20000 bytes go out as four parts of 4096, one of 3616 and an empty one: substr at exactly
    // the end gives an empty string and does not throw.
    const std::string part = parts_->data.substr(parts_->sent, 4096);
    parts_->sent += part.size();
    Put(parts_->window, parts_->property, parts_->type, 8, part.data(), part.size());
    xcb_flush(connection_);
    if (part.empty()) {
      parts_.reset();
      partsEnded_ = true;
    }
  }

  struct Parts {
    xcb_window_t window;
    xcb_atom_t property;
    xcb_atom_t type;
    std::string data;
    std::size_t sent;
  };
  std::vector<Offered> offered_;
  xcb_connection_t* connection_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  std::optional<Parts> parts_;
  std::atomic<bool> partsEnded_{false};
  int stop_ = eventfd(0, 0);
  std::thread thread_;
};

}  // namespace tavelin::qt
