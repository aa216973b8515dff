/*
 * Checks how error messages are worded: when a closing period is added, and how a fatal error's
 * text is put together from class, module, address and message.
 */
#include "platform/error_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavelin {
namespace {

TEST(WithPeriodTest, AppendsOnlyAfterCharactersAbovePeriod) {
  // The last character decides: the line feed ending "Text\r\n" is 10, below '.' at 46, so nothing
  // is added, while ä and the emoji lie above it.
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", ""},
      {"Fehler", "Fehler."},
      {"Fehler.", "Fehler."},
      {"Fehler!", "Fehler!"},    // '!' sorts below '.'
      {"(Fehler)", "(Fehler)"},  // so does ')'
      {"Fehler:", "Fehler:."},   // ':' sorts above
      {"Größe ä", "Größe ä."},
      {"Text\r\n", "Text\r\n"},
      {"Emoji \U0001F600", "Emoji \U0001F600."},
  };
  for (const auto& c : cases) EXPECT_EQ(WithPeriod(c.text), c.expected) << c.text;
}

TEST(FatalErrorTextTest, ClassModuleAddressThenTextOnItsOwnLine) {
  // The address is padded to two hex digits per pointer byte; 1A2B fills four, leaving 12 zeros
  // with 8-byte pointers.
  const std::string address(2 * sizeof(void*) - 4, '0');
  EXPECT_EQ(FatalErrorText("ECouldNotBindSocket", "Tavelin.exe", 0x1A2B,
                           "Socket konnte nicht gebunden werden. Adresse und Port werden "
                           "bereits verwendet.",
                           "\r\n"),
            "Exception ECouldNotBindSocket in Modul Tavelin.exe bei " + address +
                "1A2B.\r\nSocket konnte nicht gebunden werden. Adresse und Port werden "
                "bereits verwendet.");
  EXPECT_EQ(FatalErrorText("Exception", "tavelin", 0, "ohne Punkt", "\n"),
            "Exception Exception in Modul tavelin bei " + std::string(2 * sizeof(void*), '0') +
                ".\nohne Punkt.");
}

}  // namespace
}  // namespace tavelin
