#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tavelin::wayland {

// The types under which programs offer text, the one we ask for first: the explicit UTF-8 type,
// the X11 name that XWayland programs use, and plain text, which is UTF-8 on Linux desktops.
inline constexpr std::array<std::string_view, 3> kTextTypes{"text/plain;charset=utf-8",
                                                            "UTF8_STRING", "text/plain"};

// Password managers (KeePassXC, KDE's tools and others) offer this type with the value "secret"
// beside a password they copy, so that clipboard managers and sync tools leave it alone.
inline constexpr std::string_view kPasswordManagerHintType = "x-kde-passwordManagerHint";
bool IsSecretHint(std::string_view value);

// The first of kTextTypes that `offered` holds.
std::optional<std::string_view> PreferredTextType(
    const std::set<std::string, std::less<>>& offered);

}  // namespace tavelin::wayland
