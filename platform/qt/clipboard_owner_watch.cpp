#include "platform/qt/clipboard_owner_watch.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <QCoreApplication>
#include <QGuiApplication>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace tavelin::qt {
namespace {

// The asking thread answers within two of the asker's waits for a hung owner, unless copies
// with hung owners queue up; after this the main thread asks for itself.
constexpr auto kAskedWait = std::chrono::milliseconds(2500);
// More than the changes that come in one burst.
constexpr std::size_t kAnswersKept = 8;

}  // namespace

std::unique_ptr<ClipboardOwnerWatch> ClipboardOwnerWatch::Start() {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  std::unique_ptr<ClipboardOwnerWatch> watch(new ClipboardOwnerWatch);
  const xcb_setup_t* qtSetup = xcb_get_setup(x11->connection());
  watch->qtIdBase_ = qtSetup->resource_id_base;
  watch->qtIdMask_ = qtSetup->resource_id_mask;
  watch->main_ = ClipboardAsker::Connect();
  watch->early_ = ClipboardAsker::Connect();
  if (watch->main_ == nullptr || watch->early_ == nullptr || pipe(watch->wake_) != 0)
    return nullptr;
  // Read as they come, so that they never pile up in the X server.
  watch->mainNotifier_ =
      std::make_unique<QSocketNotifier>(watch->main_->Fd(), QSocketNotifier::Read);
  QObject::connect(watch->mainNotifier_.get(), &QSocketNotifier::activated, [raw = watch.get()] {
    raw->main_->ReadEvents();
    raw->main_->TakeChanges();
    // A broken connection stays readable: stop listening to it.
    if (raw->main_->Broken()) raw->mainNotifier_->setEnabled(false);
  });
  watch->asker_ = std::thread([raw = watch.get()] { raw->AskEach(); });
  QCoreApplication::instance()->installNativeEventFilter(watch.get());
  return watch;
}

ClipboardOwnerWatch::~ClipboardOwnerWatch() {
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->removeNativeEventFilter(this);
  if (asker_.joinable()) {
    const char stop = 0;
    (void)!write(wake_[1], &stop, 1);
    asker_.join();
  }
  for (const int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

bool ClipboardOwnerWatch::Ours(const ClipboardChange& change) const {
  return change.owner != XCB_WINDOW_NONE && (change.owner & ~qtIdMask_) == qtIdBase_;
}

// Each copy is asked the moment it is announced, before anything else can replace it.
void ClipboardOwnerWatch::AskEach() {
  for (;;) {
    // Drained before waiting: what xcb read already wakes no poll.
    early_->ReadEvents();
    const std::vector<ClipboardChange> changes = early_->TakeChanges();
    if (changes.empty()) {
      pollfd fds[] = {{.fd = early_->Fd(), .events = POLLIN, .revents = 0},
                      {.fd = wake_[0], .events = POLLIN, .revents = 0}};
      poll(fds, 2, -1);
      if (fds[1].revents != 0 || early_->Broken()) break;
      continue;
    }
    for (const ClipboardChange& change : changes) {
      if (change.owner == XCB_WINDOW_NONE || Ours(change)) continue;
      const Marks marks = early_->ReadMarks(change);
      {
        const std::lock_guard lock(mutex_);
        answers_.push_back({change, marks});
        if (answers_.size() > kAnswersKept) answers_.pop_front();
      }
      asked_.notify_all();
    }
  }
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  asked_.notify_all();
}

ClipboardOwnerWatch::Marks ClipboardOwnerWatch::MarksOf(const ClipboardChange& change) {
  std::optional<Marks> found;
  {
    std::unique_lock lock(mutex_);
    asked_.wait_for(lock, kAskedWait, [&] {
      const auto it = std::find_if(answers_.begin(), answers_.end(),
                                   [&](const Asked& a) { return a.change == change; });
      if (it != answers_.end()) found = it->marks;
      return found || stopped_;
    });
  }
  return found ? *found : main_->ReadMarks(change);
}

void ClipboardOwnerWatch::BeginChange() {
  about_ = std::exchange(announced_, std::nullopt);
  aboutEmptiedAt_ = std::exchange(announcedEmptiedAt_, std::nullopt);
  marks_ = about_ && about_->owner != XCB_WINDOW_NONE ? MarksOf(*about_) : Marks::kUnknown;
}

void ClipboardOwnerWatch::EndChange() {
  about_.reset();
  aboutEmptiedAt_.reset();
  marks_ = Marks::kUnknown;
}

ClipboardOwnerWatch::Copy ClipboardOwnerWatch::Look() {
  if (!about_ || about_->owner == XCB_WINDOW_NONE) return Copy::kUnknown;
  return main_->Holds(*about_) ? Copy::kHolds : Copy::kGone;
}

std::optional<ClipboardOwnerWatch::Times> ClipboardOwnerWatch::TimesOfChange() const {
  if (!about_) return std::nullopt;
  if (about_->owner == XCB_WINDOW_NONE) return Times{about_->at, std::nullopt, true};
  return Times{about_->at, aboutEmptiedAt_};
}

// Runs before Qt handles the event, which reports the change at once (QClipboard::changed).
bool ClipboardOwnerWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t" || message == nullptr) return false;
  if (const auto change = main_->ChangeOf(*static_cast<const xcb_generic_event_t*>(message))) {
    if (!Ours(*change)) {
      announced_ = change;
      announcedEmptiedAt_ = change->owner == XCB_WINDOW_NONE ? std::nullopt : emptiedAt_;
    }
    emptiedAt_ = change->owner == XCB_WINDOW_NONE ? std::optional(change->at) : std::nullopt;
  }
  return false;
}

}  // namespace tavelin::qt
