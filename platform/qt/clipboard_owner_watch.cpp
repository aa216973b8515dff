/*
 * Watches who owns the X11 clipboard and turns each change into a ClipboardChange for the main
 * thread. Start gathers what the asking thread needs and launches it; AskEach first reports the
 * standing clipboard, then loops over reading, announcing and capturing. Results cross threads
 * only as calls queued on context_, which run in the order they were posted.
 */
#include "platform/qt/clipboard_owner_watch.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QMetaObject>

#include <poll.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

#include "platform/qt/tick_count.hpp"
#include "platform/qt/x11_change.hpp"

namespace tavelin::qt {

std::unique_ptr<ClipboardOwnerWatch> ClipboardOwnerWatch::Start(Handler onChange,
                                                                HeardHandler onHeard) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  std::unique_ptr<ClipboardOwnerWatch> watch(
      new ClipboardOwnerWatch(std::move(onChange), std::move(onHeard)));
  const xcb_setup_t* qtSetup = xcb_get_setup(x11->connection());
  watch->qtIdBase_ = qtSetup->resource_id_base;
  watch->qtIdMask_ = qtSetup->resource_id_mask;
  watch->asker_ = ClipboardAsker::Connect();
  if (watch->asker_ == nullptr || pipe(watch->wake_) != 0) return nullptr;
  watch->asker_->StopWaitingOn(watch->wake_[0]);
  // Started last: the thread reads asker_, wake_ and the id range without a lock, so they must be
  // set by now.
  watch->thread_ = std::thread([raw = watch.get()] { raw->AskEach(); });
  return watch;
}

ClipboardOwnerWatch::~ClipboardOwnerWatch() {
  // Not joinable when Start gave up early. The byte is never read, so wake_[0] stays readable and
  // ends both a wait inside Capture and the poll in AskEach; the pipe is closed only after the
  // join.
  if (thread_.joinable()) {
    const char stop = 0;
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (const int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

// The server gives each connection its own id range. With base 0x400000 and mask 0x1fffff, window
// 0x400007 is ours, while 0x600007 reduces to 0x600000 and is not.
bool ClipboardOwnerWatch::Ours(xcb_window_t owner) const {
  return owner != XCB_WINDOW_NONE && (owner & ~qtIdMask_) == qtIdBase_;
}

// Each copy is asked the moment it is announced, before anything else can replace it.
void ClipboardOwnerWatch::AskEach() {
  const std::uint32_t startedAt = TickCount();
  const xcb_window_t owner = asker_->StartFromOwner();
  CopyContent standing;
  if (owner != XCB_WINDOW_NONE) standing = asker_->Capture({owner, XCB_CURRENT_TIME, 0});
  Hand(StandingChange(standing, startedAt));
  std::optional<xcb_timestamp_t> emptiedAt;  // the clipboard lost its owner then, and since
  for (;;) {
    // Drained before waiting: what xcb read already wakes no poll.
    asker_->ReadEvents();
    const std::vector<OwnerChange> changes = asker_->TakeChanges();
    if (changes.empty()) {
      pollfd fds[] = {{.fd = asker_->Fd(), .events = POLLIN, .revents = 0},
                      {.fd = wake_[0], .events = POLLIN, .revents = 0}};
      poll(fds, 2, -1);
      if (fds[1].revents != 0 || asker_->Broken()) return;
      continue;
    }
    // The main thread holds received texts for these from now on: asking a copy may take a second.
    for (const OwnerChange& change : changes) {
      if (change.owner != XCB_WINDOW_NONE && !Ours(change.owner)) Heard(change.at);
    }
    for (const OwnerChange& change : changes) {
      CapturedChange captured{.change = change, .content = {}, .emptiedAt = {}};
      if (change.owner == XCB_WINDOW_NONE) {
        emptiedAt = change.at;
      } else {
        // Taken before the check for our own write, so that write uses up the time too. Emptied at
        // 500 and copied at 520, the copy carries 500 and the next one nothing.
        captured.emptiedAt = std::exchange(emptiedAt, std::nullopt);
        // Our own write was reported when it was made.
        if (Ours(change.owner)) continue;
        captured.content = asker_->Capture(change);
      }
      Hand(ChangeOf(captured, asker_->Clock()));
    }
  }
}

void ClipboardOwnerWatch::Heard(xcb_timestamp_t at) {
  // The tick is worked out here, on the asking thread, since ReadEvents keeps updating the clock
  // there.
  QMetaObject::invokeMethod(
      &context_, [this, tick = asker_->Clock().Tick(at)] { onHeard_(tick); }, Qt::QueuedConnection);
}

void ClipboardOwnerWatch::Hand(ClipboardChange change) {
  QMetaObject::invokeMethod(
      &context_, [this, change = std::move(change)] { onChange_(change); }, Qt::QueuedConnection);
}

}  // namespace tavelin::qt
