#pragma once

#include <string>
#include <string_view>

namespace tavelin {

// UTF-8 on the wire, UTF-16 everywhere else. Both directions repair instead of failing:
// a text must never be dropped because a few of its code units are broken.

// Each maximal ill-formed subsequence becomes one U+FFFD (the Unicode Standard's
// recommended practice), so a damaged byte costs one character, not the datagram.
std::u16string Utf8ToUtf16(std::string_view utf8);

// A lone surrogate becomes U+FFFD: UTF-8 has no form for it.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace tavelin
