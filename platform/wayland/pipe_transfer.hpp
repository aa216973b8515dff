#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavelin::wayland {

// Clipboard data on Wayland travels through a file descriptor that the other program reads or
// writes at its own pace. These run on the main thread, so each is bounded: a program that
// never answers, or answers without end, costs at most the timeout.

enum class TransferOutcome { kComplete, kTooLarge, kTimedOut, kFailed };

struct ReadResult {
  TransferOutcome outcome = TransferOutcome::kFailed;
  std::string data;  // what arrived, complete only with kComplete
  int error = 0;     // errno with kFailed
};

// Reads `fd` to its end: at most `limit` bytes, within `timeout` in all. Does not close `fd`.
ReadResult ReadAll(int fd, std::size_t limit, std::chrono::milliseconds timeout);

// Writes all of `data` to `fd` within `timeout`; false when the reader went away, failed or
// was too slow. Does not close `fd`.
bool WriteAll(int fd, std::string_view data, std::chrono::milliseconds timeout);

}  // namespace tavelin::wayland
