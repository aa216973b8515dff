#include "platform/password_hint.hpp"

namespace tavelin {

bool IsSecretHint(std::string_view value) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = value.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return false;
  return value.substr(first, value.find_last_not_of(kBlanks) - first + 1) == "secret";
}

}  // namespace tavelin
