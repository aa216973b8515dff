#pragma once

#include <chrono>

namespace tavelin::wayland {

// One file descriptor for the owner's event loop that is readable whenever one of several is,
// or a deadline has come: the compositor's connection and the pipes of the transfers under way
// (both ways) share one watch, so that no transfer waits on the thread that runs the loop.
class PollSet {
 public:
  PollSet();
  ~PollSet();
  PollSet(const PollSet&) = delete;
  PollSet& operator=(const PollSet&) = delete;

  // False when the system gave no descriptors for it.
  bool Valid() const { return epoll_ >= 0 && timer_ >= 0; }
  int Fd() const { return epoll_; }

  // The set is readable while `fd` is readable or hung up, until Remove.
  void Add(int fd) { Add(fd, false); }
  // The set is readable while `fd` can be written to, or its reader has gone, until Remove.
  void AddWritable(int fd) { Add(fd, true); }
  void Remove(int fd);

  // The set becomes readable at `when` (at once when it has passed) and stays so until the next
  // WakeAt or NoWake.
  void WakeAt(std::chrono::steady_clock::time_point when);
  void NoWake();

 private:
  void Add(int fd, bool writable);

  int epoll_ = -1;
  int timer_ = -1;  // a timerfd on the steady clock, in the set
};

}  // namespace tavelin::wayland
