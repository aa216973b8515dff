#pragma once

#include <string_view>

namespace tavelin {

// Password managers (KeePassXC, KDE's tools and others) offer this type with the value "secret"
// beside a password they copy, so that clipboard managers and sync tools leave it alone.
// Broadcasting it in the clear to the whole network is what its source asked us not to do.
inline constexpr char kPasswordManagerHintType[] = "x-kde-passwordManagerHint";

// The hint's value marks the text secret: "secret", with blanks or a line break around it.
bool IsSecretHint(std::string_view value);

}  // namespace tavelin
