#include "sync/secret_texts.hpp"

#include <functional>

namespace tavelin {

void SecretTexts::Remember(std::u16string_view text) {
  if (Holds(text)) return;
  hashes_.Add(std::hash<std::u16string_view>{}(text));
}

bool SecretTexts::Holds(std::u16string_view text) const {
  return hashes_.Holds(std::hash<std::u16string_view>{}(text));
}

}  // namespace tavelin
