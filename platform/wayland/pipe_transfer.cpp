#include "platform/wayland/pipe_transfer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tavelin::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline has passed; false on timeout.
bool WaitReady(int fd, short events, Clock::time_point deadline, int& error) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{.fd = fd, .events = events, .revents = 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;  // readiness, hang-up or error: the next read or write tells
    if (n < 0 && errno != EINTR) {
      error = errno;
      return true;
    }
  }
}

// The descriptor comes from another program: make sure no single call on it can block.
void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A reader that has gone away would end the whole program with SIGPIPE. Holds the signal back
// on this thread while writing and discards the one the write raised.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    if (!pendingBefore_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool pendingBefore_ = false;
};

}  // namespace

PipeReader::PipeReader(int fd, std::size_t limit, Clock::time_point deadline)
    : fd_(fd), limit_(limit), deadline_(deadline) {
  SetNonBlocking(fd_);
}

bool PipeReader::Continue() {
  const auto finish = [this](TransferOutcome outcome, int error = 0) {
    result_.outcome = outcome;
    result_.error = error;
    over_ = true;
    return true;
  };
  if (over_) return true;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      const auto count = static_cast<std::size_t>(n);
      if (result_.data.size() + count > limit_) return finish(TransferOutcome::kTooLarge);
      result_.data.append(buffer, count);
      continue;
    }
    if (n == 0) return finish(TransferOutcome::kComplete);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return finish(TransferOutcome::kFailed, errno);
    if (Clock::now() >= deadline_) return finish(TransferOutcome::kTimedOut);
    return false;
  }
}

ReadResult ReadAll(int fd, std::size_t limit, std::chrono::milliseconds timeout) {
  PipeReader reader(fd, limit, Clock::now() + timeout);
  while (!reader.Continue()) {
    int error = 0;
    // Timed out, the next Continue() says so.
    if (!WaitReady(fd, POLLIN, reader.Deadline(), error)) continue;
    if (error != 0) return {.outcome = TransferOutcome::kFailed, .data = {}, .error = error};
  }
  return reader.Result();
}

PipeWriter::PipeWriter(int fd, std::string data, Clock::time_point deadline)
    : fd_(fd), data_(std::move(data)), deadline_(deadline) {
  SetNonBlocking(fd_);
}

bool PipeWriter::Continue() {
  if (over_) return true;
  const SigpipeGuard guard;
  while (written_ < data_.size()) {
    const ssize_t n = write(fd_, data_.data() + written_, data_.size() - written_);
    if (n >= 0) {
      written_ += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < deadline_) return false;
    break;  // the reader went away, failed, or was too slow
  }
  over_ = true;
  return true;
}

bool WriteAll(int fd, std::string_view data, std::chrono::milliseconds timeout) {
  PipeWriter writer(fd, std::string(data), Clock::now() + timeout);
  while (!writer.Continue()) {
    int error = 0;
    // Timed out, the next Continue() says so.
    if (!WaitReady(fd, POLLOUT, writer.Deadline(), error)) continue;
    if (error != 0) return false;
  }
  return writer.Written();
}

}  // namespace tavelin::wayland
