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

// The first of kTextTypes that `offered` holds.
std::optional<std::string_view> PreferredTextType(
    const std::set<std::string, std::less<>>& offered);

}  // namespace tavelin::wayland
