#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelin::qt {

// One change of the CLIPBOARD selection's owner, as XFixes announces it to every connection.
struct ClipboardChange {
  xcb_window_t owner = XCB_WINDOW_NONE;  // none: the clipboard lost its owner
  xcb_timestamp_t when = 0;              // the owner's own time for its copy
  xcb_timestamp_t at = 0;                // the server's time when the change happened
  friend bool operator==(const ClipboardChange&, const ClipboardChange&) = default;
};

enum class CopyMarks {
  kUnknown,  // its owner would not list its types
  kNone,     // the copy is not marked secret
  kSecret,   // the hint says secret, or is listed and not delivered
  kGone,     // the copy was replaced before it could be asked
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

  // The change when `event` (of any connection) is an XFixes announcement of the clipboard's
  // owner.
  std::optional<ClipboardChange> ChangeOf(const xcb_generic_event_t& event) const;

  int Fd() const { return xcb_get_file_descriptor(connection_); }
  bool Broken() const { return xcb_connection_has_error(connection_) != 0; }
  // Reads what has arrived without waiting; the changes among it are kept for TakeChanges.
  void ReadEvents();
  std::vector<ClipboardChange> TakeChanges();

  // The change still holds the clipboard: nobody took it since. A round trip first, so that every
  // change made before the question is known by its answer.
  bool Holds(const ClipboardChange& change);
  // As the password managers' hint is read everywhere (password_hint.hpp): listed and not
  // delivered counts as secret, since whoever listed it meant to restrict.
  CopyMarks ReadMarks(const ClipboardChange& change);

 private:
  struct Answer {
    bool routed = false;              // the request reached the copy's owner
    std::optional<std::string> data;  // nullopt when it refused or did not answer in time
  };

  ClipboardAsker() = default;
  Answer Convert(const ClipboardChange& change, xcb_atom_t target);
  // The newest change that the server made before handling our request `sequence` is `change`.
  // When none of those kept came before it, `owner` (the owner the server named after it) decides.
  bool HeldAt(const ClipboardChange& change, std::uint32_t sequence, xcb_window_t owner) const;

  xcb_connection_t* connection_ = nullptr;
  std::uint8_t firstEvent_ = 0;  // XFixes' event base, the same for every connection
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t hint_ = XCB_ATOM_NONE;
  xcb_atom_t property_ = XCB_ATOM_NONE;  // where the owner puts what we asked for
  xcb_window_t requestor_ = XCB_WINDOW_NONE;
  std::vector<ClipboardChange> changes_;  // read, not yet taken
  // The last few read, each with the sequence number of our request the server had handled last
  // when it made the change.
  struct Sequenced {
    ClipboardChange change;
    std::uint32_t sequence = 0;
  };
  std::deque<Sequenced> recent_;
  std::optional<ClipboardChange> asked_;                // what our latest request is about
  std::optional<xcb_selection_notify_event_t> answer_;  // to it
};

}  // namespace tavelin::qt
