#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavelin::wayland {

// Clipboard data on Wayland travels through a file descriptor that the other program reads or
// writes at its own pace. Each transfer is bounded: a program that never answers, or answers
// without end, costs at most the timeout.

enum class TransferOutcome { kComplete, kTooLarge, kTimedOut, kFailed };

struct ReadResult {
  TransferOutcome outcome = TransferOutcome::kFailed;
  std::string data;  // what arrived, complete only with kComplete
  int error = 0;     // errno with kFailed
};

// A read of `fd` to its end that never waits: Continue() takes what has arrived so far, and the
// owner calls it again whenever `fd` is readable, until the transfer is over. Does not close
// `fd`.
class PipeReader {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `limit` bytes, until `deadline`.
  PipeReader(int fd, std::size_t limit, Clock::time_point deadline);

  // Reads what is there without waiting; true once the transfer is over: its end, the limit, a
  // failure, or the deadline passed with the end still to come.
  bool Continue();
  bool Over() const { return over_; }
  Clock::time_point Deadline() const { return deadline_; }
  const ReadResult& Result() const { return result_; }

 private:
  int fd_;
  std::size_t limit_;
  Clock::time_point deadline_;
  bool over_ = false;
  ReadResult result_;
};

// A write of `data` to `fd` that never waits: Continue() gives the pipe what it takes now, and
// the owner calls it again whenever `fd` is writable, until all is written, the reader has gone
// away or failed, or the deadline has passed. Does not close `fd`.
class PipeWriter {
 public:
  using Clock = std::chrono::steady_clock;

  PipeWriter(int fd, std::string data, Clock::time_point deadline);

  // True once the transfer is over; Written() then tells whether all of it arrived.
  bool Continue();
  bool Over() const { return over_; }
  bool Written() const { return over_ && written_ == data_.size(); }
  Clock::time_point Deadline() const { return deadline_; }

 private:
  int fd_;
  std::string data_;
  std::size_t written_ = 0;
  Clock::time_point deadline_;
  bool over_ = false;
};

// Reads `fd` to its end: at most `limit` bytes, within `timeout` in all, waiting for it on the
// calling thread. Does not close `fd`.
ReadResult ReadAll(int fd, std::size_t limit, std::chrono::milliseconds timeout);

// Writes all of `data` to `fd` within `timeout`; false when the reader went away, failed or
// was too slow. Does not close `fd`.
bool WriteAll(int fd, std::string_view data, std::chrono::milliseconds timeout);

}  // namespace tavelin::wayland
