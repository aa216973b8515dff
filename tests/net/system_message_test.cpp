#include <gtest/gtest.h>

#include <string>

#include "net/system_message.hpp"

namespace tavelin::win32 {
namespace {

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
