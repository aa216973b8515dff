#pragma once

#include <cstdint>

namespace tavelin::qt {

// Milliseconds of the monotonic clock (since boot, on Linux), cut to the 32 bits that the
// message IDs on the wire carry; wraps like Windows' GetTickCount.
std::uint32_t TickCount();

}  // namespace tavelin::qt
