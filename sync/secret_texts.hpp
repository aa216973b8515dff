#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tavelin {

// Texts that their source marked secret (password managers), remembered as hashes: a clipboard
// manager or the user may put the same text back without the mark, and it must still stay on
// this machine. A few are enough; the oldest gives way.
class SecretTexts {
 public:
  void Remember(std::u16string_view text);
  bool Holds(std::u16string_view text) const;

 private:
  static constexpr std::size_t kKept = 8;
  std::array<std::size_t, kKept> hashes_{};
  std::size_t count_ = 0;  // how many were ever remembered
};

}  // namespace tavelin
