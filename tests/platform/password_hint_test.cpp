/*
 * Pins which hint values count as secret: the exact lower-case word, with blanks or a line break
 * around it ignored; an empty value does not count.
 */
#include "platform/password_hint.hpp"

#include <gtest/gtest.h>

namespace tavelin {
namespace {

TEST(PasswordHintTest, OnlyTheWordSecretMarks) {
  const struct {
    const char* value;
    bool secret;
  } cases[] = {
      {"secret", true},      {"secret\n", true}, {" secret ", true},
      {"Secret", false},     {"public", false},  {"secretly", false},
      {"not secret", false}, {"", false},        {"\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSecretHint(c.value), c.secret) << "[" << c.value << "]";
}

}  // namespace
}  // namespace tavelin
