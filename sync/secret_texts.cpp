#include "sync/secret_texts.hpp"

#include <algorithm>
#include <functional>

namespace tavelin {

void SecretTexts::Remember(std::u16string_view text) {
  if (Holds(text)) return;
  hashes_[count_++ % kKept] = std::hash<std::u16string_view>{}(text);
}

bool SecretTexts::Holds(std::u16string_view text) const {
  const std::size_t hash = std::hash<std::u16string_view>{}(text);
  return std::find(hashes_.begin(), hashes_.begin() + std::min(count_, kKept), hash) !=
         hashes_.begin() + std::min(count_, kKept);
}

}  // namespace tavelin
