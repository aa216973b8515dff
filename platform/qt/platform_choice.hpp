#pragma once

#include <string>

namespace tavelin::qt {

// What the session offers, seen before Qt starts.
struct SessionFacts {
  std::string waylandDisplay;  // empty: no Wayland session
  bool dataControl = false;    // its compositor offers data-control
  std::string x11Display;      // empty: no X server answers (XWayland or a plain X11 session)
  std::string qtPlatform;      // QT_QPA_PLATFORM as the user set it, empty when unset
};

// Qt's platform and why. On Wayland a program hears of clipboard changes only through
// data-control; without it, XWayland's X11 clipboard sees them (as far as the compositor mirrors
// them), while Qt's own Wayland clipboard sees them only while a window of ours has the focus,
// which never happens.
struct PlatformChoice {
  std::string platform;  // empty: Qt's own choice
  std::string note;      // one line for stderr
};

// A platform chosen here overrides a QT_QPA_PLATFORM the user set; the note then says so.
PlatformChoice ChoosePlatform(const SessionFacts& facts);

// Asks the environment, the compositor and the X server.
SessionFacts ProbeSession();

}  // namespace tavelin::qt
