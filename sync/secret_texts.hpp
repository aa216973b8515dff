#pragma once

#include <cstddef>
#include <string_view>

#include "sync/recent_values.hpp"

namespace tavelin {

// Texts that their source marked secret (password managers), remembered as hashes: a clipboard
// manager or the user may put the same text back without the mark, and it must still stay on
// this machine. A few are enough; the oldest gives way.
class SecretTexts {
 public:
  void Remember(std::u16string_view text);
  bool Holds(std::u16string_view text) const;

 private:
  RecentValues<std::size_t, 8> hashes_;
};

}  // namespace tavelin
