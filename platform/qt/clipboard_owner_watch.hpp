#pragma once

#include <QAbstractNativeEventFilter>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavelin::qt {

// On X11: which copy a change that Qt reports is about, and whether that copy still holds the
// clipboard when we look. Qt reads whatever the clipboard holds at the time it is asked, and
// says nothing of whose copy a change was; by the time a late main thread looks, a clipboard
// manager may have replaced a password with its own copy, without the mark. XFixes announces
// each change with its owner and time: Qt's own connection shows which change Qt is reporting,
// and a connection of our own shows the newest change at any moment. On that connection the
// password managers' hint is asked of the copy itself, at once, and only an answer from its own
// owner counts.
class ClipboardOwnerWatch final : public QAbstractNativeEventFilter {
 public:
  // nullptr unless Qt runs on X11 with XFixes.
  static std::unique_ptr<ClipboardOwnerWatch> Start();
  ~ClipboardOwnerWatch() override;
  ClipboardOwnerWatch(const ClipboardOwnerWatch&) = delete;
  ClipboardOwnerWatch& operator=(const ClipboardOwnerWatch&) = delete;

  // Around the handling of one change that Qt reports: the copy it is about is the one that
  // XFixes announced just before, none for a change without an announcement (our own write).
  // Its marks are asked at once, before anything else can ask its owner.
  void BeginChange();
  void EndChange();

  enum class Marks {
    kUnknown,  // not in a change of someone else's copy, or its owner would not list its types
    kNone,     // the copy is not marked secret
    kSecret,   // the hint says secret, or is listed and not delivered
    kGone,     // the copy was replaced before it could be asked
  };
  Marks MarksOfChange() const { return marks_; }

  enum class Copy {
    kUnknown,  // not in a change of someone else's copy
    kHolds,    // the copy the change is about still holds the clipboard
    kGone,     // it was replaced (or its owner went) since
  };
  // Asks the X server; cheap (one round trip), never throws.
  Copy Look();

  struct Times {
    xcb_timestamp_t changedAt = 0;
    // When the clipboard lost its owner right before this change, with no copy in between.
    std::optional<xcb_timestamp_t> emptiedAt;
  };
  // In X server time; nullopt outside a change of someone else's copy.
  std::optional<Times> TimesOfChange() const;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  struct Change {
    xcb_window_t owner = XCB_WINDOW_NONE;
    xcb_timestamp_t when = 0;  // the owner's own time for its copy
    xcb_timestamp_t at = 0;    // the server's time when the change happened
    friend bool operator==(const Change&, const Change&) = default;
  };

  ClipboardOwnerWatch() = default;
  struct Answer {
    bool routed = false;              // the request reached the copy's owner
    std::optional<std::string> data;  // nullopt when it refused or did not answer in time
  };
  Marks ReadMarks();
  // The copy's data of `target`, asked with the time of its change.
  Answer Convert(xcb_atom_t target);
  // The change when `event` is an XFixes announcement of the clipboard's owner.
  std::optional<Change> ChangeOf(const xcb_generic_event_t& event) const;
  void ReadOwnEvents();

  std::uint32_t qtIdBase_ = 0;  // windows of Qt's connection: their changes are our writes
  std::uint32_t qtIdMask_ = 0;
  xcb_connection_t* own_ = nullptr;
  std::uint8_t firstEvent_ = 0;  // XFixes' event base, the same for every connection
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t hint_ = XCB_ATOM_NONE;
  xcb_atom_t property_ = XCB_ATOM_NONE;  // where the owner puts what we asked for
  xcb_window_t requestor_ = XCB_WINDOW_NONE;
  std::unique_ptr<QSocketNotifier> ownNotifier_;
  std::optional<Change> announced_;  // on Qt's connection, not yet reported by Qt
  std::optional<Change> about_;      // the change being handled
  // When the clipboard lost its owner, while nobody has taken it since; and the same for
  // announced_ and about_.
  std::optional<xcb_timestamp_t> emptiedAt_;
  std::optional<xcb_timestamp_t> announcedEmptiedAt_;
  std::optional<xcb_timestamp_t> aboutEmptiedAt_;
  Marks marks_ = Marks::kUnknown;                       // of that change's copy
  std::optional<Change> newest_;                        // on our connection
  std::optional<xcb_selection_notify_event_t> answer_;  // to our latest request
};

}  // namespace tavelin::qt
