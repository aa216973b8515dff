#include "platform/wayland/poll_set.hpp"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>

namespace tavelin::wayland {

PollSet::PollSet() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  // The steady clock is CLOCK_MONOTONIC on Linux: deadlines carry over as they are.
  timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (Valid()) Add(timer_);
}

PollSet::~PollSet() {
  if (timer_ >= 0) close(timer_);
  if (epoll_ >= 0) close(epoll_);
}

void PollSet::Add(int fd, bool writable) {
  epoll_event event{};
  event.events = writable ? EPOLLOUT : EPOLLIN;
  event.data.fd = fd;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
}

void PollSet::Remove(int fd) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void PollSet::WakeAt(std::chrono::steady_clock::time_point when) {
  using namespace std::chrono;
  // A zero time would disarm the timer: a deadline passed wakes a nanosecond after the clock's
  // start, which is at once.
  const auto ns =
      std::max<nanoseconds::rep>(duration_cast<nanoseconds>(when.time_since_epoch()).count(), 1);
  itimerspec expiry{};
  expiry.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  expiry.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  timerfd_settime(timer_, TFD_TIMER_ABSTIME, &expiry, nullptr);
}

void PollSet::NoWake() {
  const itimerspec off{};
  timerfd_settime(timer_, 0, &off, nullptr);
}

}  // namespace tavelin::wayland
