/*
 * Folds the monotonic clock's seconds and nanoseconds into milliseconds: 5 s and 250'000'000 ns
 * give 5250.
 */
#include "platform/qt/tick_count.hpp"

#include <time.h>

namespace tavelin::qt {

std::uint32_t TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
  return static_cast<std::uint32_t>(ms);
}

}  // namespace tavelin::qt
