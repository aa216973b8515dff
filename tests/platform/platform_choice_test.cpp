// Qt's platform for each kind of session: data-control keeps Qt's choice, a Wayland session
// without it runs on XWayland where there is one, and the note on stderr says what holds.
#include <gtest/gtest.h>

#include "platform/qt/platform_choice.hpp"

namespace tavelin::qt {
namespace {

TEST(ChoosePlatformTest, EachKindOfSession) {
  const struct {
    const char* session;
    SessionFacts facts;
    const char* platform;
    const char* noteSays;
    bool saysOverridden = false;  // the note says the user's QT_QPA_PLATFORM is overridden
  } cases[] = {
      {"Sway, KWin", {"wayland-1", true, ":0", ""}, "", "data-control des Wayland-Compositors"},
      {"data-control, no X11", {"wayland-1", true, "", ""}, "", "data-control"},
      {"GNOME (mutter with XWayland)",
       {"wayland-0", false, ":0", ""},
       "xcb",
       "über XWayland (DISPLAY=:0)"},
      {"GNOME, the user asked Qt for its Wayland platform",
       {"wayland-0", false, ":0", "wayland"},
       "xcb",
       "QT_QPA_PLATFORM=wayland wird dafür übergangen",
       true},
      {"GNOME, the user asked Qt for xcb already",
       {"wayland-0", false, ":0", "xcb"},
       "xcb",
       "über XWayland (DISPLAY=:0)"},
      {"no data-control, no X11", {"wayland-0", false, "", ""}, "", "kann Tavelin nicht"},
      {"X11 session", {"", false, ":1", ""}, "", "über X11 (DISPLAY=:1)"},
      {"neither", {"", false, "", ""}, "", "kann Tavelin nicht"},
  };
  for (const auto& c : cases) {
    const PlatformChoice choice = ChoosePlatform(c.facts);
    EXPECT_EQ(choice.platform, c.platform) << c.session;
    EXPECT_NE(choice.note.find(c.noteSays), std::string::npos) << c.session << ": " << choice.note;
    EXPECT_EQ(choice.note.find('\n'), std::string::npos) << c.session;
    EXPECT_EQ(choice.note.find("übergangen") != std::string::npos, c.saysOverridden) << c.session;
  }
}

}  // namespace
}  // namespace tavelin::qt
