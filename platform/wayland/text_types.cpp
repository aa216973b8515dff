#include "platform/wayland/text_types.hpp"

namespace tavelin::wayland {

bool IsSecretHint(std::string_view value) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = value.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return false;
  return value.substr(first, value.find_last_not_of(kBlanks) - first + 1) == "secret";
}

std::optional<std::string_view> PreferredTextType(
    const std::set<std::string, std::less<>>& offered) {
  for (const std::string_view type : kTextTypes) {
    if (offered.contains(type)) return type;
  }
  return std::nullopt;
}

}  // namespace tavelin::wayland
