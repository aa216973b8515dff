#pragma once

#include <string>
#include <string_view>

namespace tavelin::win32 {

// The system's message for an error code comes with a line break and a period; both go, so the
// message can stand inside a sentence.
std::wstring TrimSystemMessage(std::wstring_view message);

}  // namespace tavelin::win32
