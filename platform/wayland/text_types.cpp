/*
 * Chooses by our order of preference, not the set's: an offer of text/plain and UTF8_STRING gives
 * UTF8_STRING.
 */
#include "platform/wayland/text_types.hpp"

namespace tavelin::wayland {

std::optional<std::string_view> PreferredTextType(
    const std::set<std::string, std::less<>>& offered) {
  for (const std::string_view type : kTextTypes) {
    // Returns the view from kTextTypes, so it stays valid after `offered` is gone.
    if (offered.contains(type)) return type;
  }
  return std::nullopt;
}

}  // namespace tavelin::wayland
