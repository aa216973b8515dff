#include "platform/wayland/pipe_transfer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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

ReadResult ReadAll(int fd, std::size_t limit, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  SetNonBlocking(fd);
  ReadResult result;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const auto count = static_cast<std::size_t>(n);
      if (result.data.size() + count > limit) {
        result.outcome = TransferOutcome::kTooLarge;
        return result;
      }
      result.data.append(buffer, count);
      continue;
    }
    if (n == 0) {
      result.outcome = TransferOutcome::kComplete;
      return result;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      result.outcome = TransferOutcome::kFailed;
      result.error = errno;
      return result;
    }
    int error = 0;
    if (!WaitReady(fd, POLLIN, deadline, error)) {
      result.outcome = TransferOutcome::kTimedOut;
      return result;
    }
    if (error != 0) {
      result.outcome = TransferOutcome::kFailed;
      result.error = error;
      return result;
    }
  }
}

bool WriteAll(int fd, std::string_view data, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  SetNonBlocking(fd);
  const SigpipeGuard guard;
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    int error = 0;
    if (!WaitReady(fd, POLLOUT, deadline, error) || error != 0) return false;
  }
  return true;
}

}  // namespace tavelin::wayland
