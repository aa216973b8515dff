#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/server_clock.hpp"

namespace tavelin::qt {

// One change of the CLIPBOARD selection's owner, as XFixes announces it to every connection.
struct OwnerChange {
  xcb_window_t owner = XCB_WINDOW_NONE;  // none: the clipboard lost its owner
  xcb_timestamp_t when = 0;              // the owner's own time for its copy
  xcb_timestamp_t at = 0;                // the server's time when the change happened
  friend bool operator==(const OwnerChange&, const OwnerChange&) = default;
};

enum class CopyMarks {
  kUnknown,  // its owner would not list its types
  kNone,     // the copy is not marked secret
  kSecret,   // the hint says secret, or is listed and not delivered
  kGone,     // the copy was replaced before it could be asked
};

// What one copy offered, as its own owner answered.
struct CopyContent {
  CopyMarks marks = CopyMarks::kNone;
  bool offersText = false;  // it listed a text type
  // Its text up to the first NUL; nullopt when the transfer failed (refused, hung, the copy
  // replaced before it was asked) or the text was too long to read.
  std::optional<std::u16string> text;
  bool tooLong = false;  // longer than any datagram carries: refused unread
};

// An X connection of our own that hears every change of the clipboard's owner and asks a copy
// about itself. Used by one thread at a time.
class ClipboardAsker {
 public:
  // nullptr without an X server with XFixes.
  static std::unique_ptr<ClipboardAsker> Connect();
  ~ClipboardAsker();
  ClipboardAsker(const ClipboardAsker&) = delete;
  ClipboardAsker& operator=(const ClipboardAsker&) = delete;

  int Fd() const { return xcb_get_file_descriptor(connection_); }
  bool Broken() const { return xcb_connection_has_error(connection_) != 0; }
  // Reads what has arrived without waiting; the changes among it are kept for TakeChanges.
  void ReadEvents();
  std::vector<OwnerChange> TakeChanges();
  // The server's times on the tick count's clock, from the changes read so far.
  const ServerClock& Clock() const { return clock_; }

  // A readable `fd` ends every wait at once (the program is ending).
  void StopWaitingOn(int fd) { stop_ = fd; }

  // The clipboard's owner now; the changes read before are forgotten, as if this connection had
  // begun here.
  xcb_window_t StartFromOwner();

  // Its types, the password managers' hint and its text, asked of the change's own owner, all
  // within about a second: a copy whose owner hangs is a failed read. A text longer than a
  // datagram carries is refused as soon as its size is known.
  CopyContent Capture(const OwnerChange& change);

 private:
  struct Answer {
    bool routed = false;              // the request reached the copy's owner
    std::optional<std::string> data;  // nullopt when it refused or did not answer in time
    xcb_atom_t type = XCB_ATOM_NONE;
    std::size_t size = 0;  // of the whole answer; data holds its first maxWords
  };
  static Answer Routed() {
    Answer answer;
    answer.routed = true;
    return answer;
  }
  using Deadline = std::chrono::steady_clock::time_point;

  ClipboardAsker() = default;
  Answer Convert(const OwnerChange& change, xcb_atom_t target, Deadline deadline,
                 std::uint32_t maxWords);
  // As the password managers' hint is read everywhere (password_hint.hpp): listed and not
  // delivered counts as secret, since whoever listed it meant to restrict.
  CopyMarks HintMarks(const OwnerChange& change, Deadline deadline);
  void ReadText(const OwnerChange& change, xcb_atom_t target, Deadline deadline,
                CopyContent& content);
  // Takes an incremental transfer to its end unread, so that its owner is free for others.
  void DrainIncrements(Deadline deadline);
  // Until `done` or the deadline; false at the deadline or on a broken connection.
  template <class Done>
  bool WaitFor(Done done, Deadline deadline);
  // The newest change that the server made before handling our request `sequence` is `change`.
  // When none of those kept came before it, `owner` (the owner the server named after it) decides.
  bool HeldAt(const OwnerChange& change, std::uint32_t sequence, xcb_window_t owner) const;

  xcb_connection_t* connection_ = nullptr;
  std::uint8_t firstEvent_ = 0;  // XFixes' event base, the same for every connection
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t hint_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  xcb_atom_t utf8String_ = XCB_ATOM_NONE;
  // The types that carry text, the one asked for first first.
  std::vector<xcb_atom_t> textTypes_;
  xcb_atom_t property_ = XCB_ATOM_NONE;  // where the owner puts what we asked for
  xcb_window_t requestor_ = XCB_WINDOW_NONE;
  std::vector<OwnerChange> changes_;  // read, not yet taken
  ServerClock clock_;
  // The last few read, each with the sequence number of our request the server had handled last
  // when it made the change.
  struct Sequenced {
    OwnerChange change;
    std::uint32_t sequence = 0;
  };
  std::deque<Sequenced> recent_;
  std::optional<OwnerChange> asked_;                    // what our latest request is about
  std::optional<xcb_selection_notify_event_t> answer_;  // to it
  bool propertyWritten_ = false;                        // the owner wrote our property anew
  int stop_ = -1;
};

}  // namespace tavelin::qt
