#include "platform/qt/clipboard_owner_watch.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QMetaObject>

#include <poll.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/qt/xcb_reply.hpp"

namespace tavelin::qt {

std::unique_ptr<ClipboardOwnerWatch> ClipboardOwnerWatch::Start(Handler onChange) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  std::unique_ptr<ClipboardOwnerWatch> watch(new ClipboardOwnerWatch(std::move(onChange)));
  watch->qt_ = x11->connection();
  const xcb_setup_t* qtSetup = xcb_get_setup(watch->qt_);
  watch->qtIdBase_ = qtSetup->resource_id_base;
  watch->qtIdMask_ = qtSetup->resource_id_mask;
  watch->clipboard_ = Atom(watch->qt_, "CLIPBOARD");
  watch->asker_ = ClipboardAsker::Connect();
  if (watch->asker_ == nullptr || pipe(watch->wake_) != 0) return nullptr;
  watch->asker_->StopWaitingOn(watch->wake_[0]);
  watch->thread_ = std::thread([raw = watch.get()] { raw->AskEach(); });
  return watch;
}

ClipboardOwnerWatch::~ClipboardOwnerWatch() {
  if (thread_.joinable()) {
    const char stop = 0;
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (const int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

bool ClipboardOwnerWatch::Ours(xcb_window_t owner) const {
  return owner != XCB_WINDOW_NONE && (owner & ~qtIdMask_) == qtIdBase_;
}

bool ClipboardOwnerWatch::OwnedByUs() {
  const ReplyPtr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(qt_, xcb_get_selection_owner(qt_, clipboard_), nullptr));
  return owner != nullptr && Ours(owner->owner);
}

// Each copy is asked the moment it is announced, before anything else can replace it.
void ClipboardOwnerWatch::AskEach() {
  const xcb_window_t owner = asker_->StartFromOwner();
  std::uint64_t number = asker_->ChangesRead();
  Change first;
  first.number = number;
  first.change = {owner, XCB_CURRENT_TIME, 0};
  first.first = true;
  if (owner != XCB_WINDOW_NONE) first.content = asker_->Capture(first.change);
  Hand(std::move(first));
  std::optional<xcb_timestamp_t> emptiedAt;  // the clipboard lost its owner then, and since
  for (;;) {
    // Drained before waiting: what xcb read already wakes no poll.
    asker_->ReadEvents();
    const std::vector<ClipboardChange> changes = asker_->TakeChanges();
    if (changes.empty()) {
      pollfd fds[] = {{.fd = asker_->Fd(), .events = POLLIN, .revents = 0},
                      {.fd = wake_[0], .events = POLLIN, .revents = 0}};
      poll(fds, 2, -1);
      if (fds[1].revents != 0 || asker_->Broken()) return;
      continue;
    }
    for (const ClipboardChange& change : changes) {
      Change next;
      next.number = ++number;
      next.change = change;
      if (change.owner == XCB_WINDOW_NONE) {
        emptiedAt = change.at;
      } else {
        next.emptiedAt = std::exchange(emptiedAt, std::nullopt);
        next.ours = Ours(change.owner);
        if (!next.ours) next.content = asker_->Capture(change);
      }
      Hand(std::move(next));
    }
  }
}

void ClipboardOwnerWatch::Hand(Change change) {
  QMetaObject::invokeMethod(
      &context_, [this, change = std::move(change)] { Arrived(change); }, Qt::QueuedConnection);
}

// Our own write arrives as what we wrote: Qt answers for it, and the rules heard of it when it
// was made.
void ClipboardOwnerWatch::Arrived(Change change) {
  if (change.ours) {
    change.content = {};
    change.content.offersText = true;
    if (!written_.empty()) change.content.text = written_;
    unconfirmedWrite_.reset();
  }
  newest_ = change;
  if (change.ours) return;
  if (change.first && !std::exchange(lookedBeforeFirst_, false)) return;
  if (onChange_) onChange_(change);
}

const CopyContent* ClipboardOwnerWatch::Newest() {
  if (unconfirmedWrite_) return &*unconfirmedWrite_;
  if (!newest_) lookedBeforeFirst_ = true;
  if (!newest_ || asker_->ChangesRead() > newest_->number) return nullptr;
  return &newest_->content;
}

// Its change comes through the asking thread's connection a moment later; until then it is what
// the clipboard holds, unless someone else took the clipboard first.
void ClipboardOwnerWatch::Wrote(const std::u16string& text) {
  written_ = text;
  if (!OwnedByUs()) return;
  unconfirmedWrite_.emplace().offersText = true;
  if (!text.empty()) unconfirmedWrite_->text = text;
}

}  // namespace tavelin::qt
