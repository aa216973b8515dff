#include "platform/win32/error_text.hpp"
#include "platform/win32/system_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavelin::win32 {
namespace {

TEST(WithPeriodTest, AppendsOnlyAfterCharactersAbovePeriod) {
  const struct {
    std::wstring text, expected;
  } cases[] = {
      {L"", L""},
      {L"Fehler", L"Fehler."},
      {L"Fehler.", L"Fehler."},
      {L"Fehler!", L"Fehler!"},    // '!' sorts below '.'
      {L"(Fehler)", L"(Fehler)"},  // so does ')'
      {L"Fehler:", L"Fehler:."},   // ':' sorts above
      {L"Größe ä", L"Größe ä."},
      {L"Text\r\n", L"Text\r\n"},
      {L"Emoji \U0001F600", L"Emoji \U0001F600."},
  };
  for (const auto& c : cases) EXPECT_EQ(WithPeriod(c.text), c.expected) << c.text;
}

TEST(FatalErrorTextTest, ClassModuleAddressThenTextOnItsOwnLine) {
  const std::wstring address(2 * sizeof(void*) - 4, L'0');
  EXPECT_EQ(FatalErrorText("ECouldNotBindSocket", L"Tavelin.exe", 0x1A2B,
                           L"Socket konnte nicht gebunden werden. Adresse und Port werden "
                           L"bereits verwendet."),
            L"Exception ECouldNotBindSocket in Modul Tavelin.exe bei " + address +
                L"1A2B.\r\nSocket konnte nicht gebunden werden. Adresse und Port werden "
                L"bereits verwendet.");
  EXPECT_EQ(FatalErrorText("Exception", L"a.exe", 0, L"ohne Punkt"),
            L"Exception Exception in Modul a.exe bei " + std::wstring(2 * sizeof(void*), L'0') +
                L".\r\nohne Punkt.");
}

TEST(TrimSystemMessageTest, DropsTrailingBreaksBlanksAndPeriods) {
  EXPECT_EQ(TrimSystemMessage(L"Zugriff verweigert\r\n"), L"Zugriff verweigert");
  EXPECT_EQ(TrimSystemMessage(L"Access denied.\r\n"), L"Access denied");
  EXPECT_EQ(TrimSystemMessage(L"Invalid window handle. \r\n\r\n"), L"Invalid window handle");
  EXPECT_EQ(TrimSystemMessage(L"v1.2 ok"), L"v1.2 ok");
  EXPECT_EQ(TrimSystemMessage(L".\r\n"), L"");
}

// Where the system has no text (Wine has none for most Winsock errors), the boxes still speak
// German and name the number.
TEST(SystemErrorTextTest, GermanFallbackWithTheNumber) {
  EXPECT_EQ(SystemErrorText(0x2000FFFF), "Fehler 536936447");
}

}  // namespace
}  // namespace tavelin::win32
