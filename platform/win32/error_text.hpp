#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavelin::win32 {

// Error boxes end the text with a period when its last character sorts above '.', so a text
// that already ends in a period (or in '!', ')' and the like) is left as it is.
std::wstring WithPeriod(std::wstring text);

// Text of the fatal start-up box: the error's class, the module's file name and a code address
// relative to the module, then the error's own text on a line of its own.
std::wstring FatalErrorText(std::string_view className, std::wstring_view moduleName,
                            std::uintptr_t relativeAddress, std::wstring_view message);

// The system's message for an error code comes with a line break and a period; both go, so the
// message can stand inside a sentence.
std::wstring TrimSystemMessage(std::wstring_view message);

}  // namespace tavelin::win32
