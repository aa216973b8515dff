#pragma once

#include <QAbstractNativeEventFilter>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/qt/clipboard_asker.hpp"

namespace tavelin::qt {

// On X11: which copy a change that Qt reports is about, and whether that copy still holds the
// clipboard when we look. Qt reads whatever the clipboard holds at the time it is asked, and
// says nothing of whose copy a change was; by the time a late main thread looks, a clipboard
// manager may have replaced a password with its own copy, without the mark. XFixes announces
// each change with its owner and time: Qt's own connection shows which change Qt is reporting,
// and a connection of our own shows the newest change at any moment. The password managers'
// hint is asked of each copy at once, by a thread of its own: a manager that takes every copy
// over is quick, and a busy main thread would find the copy gone; only an answer from the copy's
// own owner counts.
class ClipboardOwnerWatch final : public QAbstractNativeEventFilter {
 public:
  // nullptr unless Qt runs on X11 with XFixes.
  static std::unique_ptr<ClipboardOwnerWatch> Start();
  ~ClipboardOwnerWatch() override;
  ClipboardOwnerWatch(const ClipboardOwnerWatch&) = delete;
  ClipboardOwnerWatch& operator=(const ClipboardOwnerWatch&) = delete;

  // Around the handling of one change that Qt reports: the copy it is about is the one that
  // XFixes announced just before, none for a change without an announcement (our own write).
  void BeginChange();
  void EndChange();

  // Of the copy the change is about; kUnknown also outside a change of someone else's copy.
  using Marks = CopyMarks;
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
    bool ownerLost = false;  // the change is the clipboard losing its owner
  };
  // In X server time; nullopt outside a change of someone else's (or its loss of an owner).
  std::optional<Times> TimesOfChange() const;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  struct Asked {
    ClipboardChange change;
    Marks marks = Marks::kUnknown;
  };

  ClipboardOwnerWatch() = default;
  bool Ours(const ClipboardChange& change) const;
  // The marks that the asking thread found, waiting for it a while; else asked now.
  Marks MarksOf(const ClipboardChange& change);
  void AskEach();  // the asking thread

  std::uint32_t qtIdBase_ = 0;  // windows of Qt's connection: their changes are our writes
  std::uint32_t qtIdMask_ = 0;
  std::unique_ptr<ClipboardAsker> main_;  // on the main thread
  std::unique_ptr<QSocketNotifier> mainNotifier_;
  std::optional<ClipboardChange> announced_;  // on Qt's connection, not yet reported by Qt
  std::optional<ClipboardChange> about_;      // the change being handled
  Marks marks_ = Marks::kUnknown;             // of that change's copy
  // When the clipboard lost its owner, while nobody has taken it since; and the same for
  // announced_ and about_.
  std::optional<xcb_timestamp_t> emptiedAt_;
  std::optional<xcb_timestamp_t> announcedEmptiedAt_;
  std::optional<xcb_timestamp_t> aboutEmptiedAt_;

  // The asking thread, with a connection of its own; a byte on wake_ ends it.
  std::unique_ptr<ClipboardAsker> early_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable asked_;
  std::deque<Asked> answers_;  // guarded by mutex_; the last few, newest last
  bool stopped_ = false;       // guarded by mutex_: the thread ended
  std::thread asker_;
};

}  // namespace tavelin::qt
