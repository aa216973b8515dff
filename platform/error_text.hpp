#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavelin {

// How the error boxes word an error, on every desktop. Texts are UTF-8.

// The error box ends the text with a period when its last character sorts above '.', so a text
// that already ends in a period (or in '!', ')' and the like) is left as it is.
std::string WithPeriod(std::string text);

// Text of the fatal start-up box: the error's class, the module's file name and a code address
// relative to the module, then the error's own text on a line of its own.
std::string FatalErrorText(std::string_view className, std::string_view moduleName,
                           std::uintptr_t relativeAddress, std::string_view message,
                           std::string_view lineBreak);

}  // namespace tavelin
