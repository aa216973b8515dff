/*
 * Probes which display servers the session offers and picks from that a Qt platform name and a
 * German note. ProbeSession collects the facts from the environment and from trial connections;
 * ChoosePlatform only reads them. Its branches depend on their order: each relies on the earlier
 * ones not having matched.
 */
#include "platform/qt/platform_choice.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "platform/wayland/clipboard.hpp"

namespace tavelin::qt {
namespace {

// Unset and empty variables come out alike.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool X11Answers() {
  // xcb_connect returns an object even on failure, and that one must be disconnected too.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

}  // namespace

PlatformChoice ChoosePlatform(const SessionFacts& facts) {
  if (!facts.waylandDisplay.empty() && facts.dataControl) {
    return {"", "Tavelin: Zwischenablage über data-control des Wayland-Compositors (" +
                    facts.waylandDisplay + ")."};
  }
  // Here data-control is missing. With QT_QPA_PLATFORM=wayland, WAYLAND_DISPLAY=wayland-0 and
  // DISPLAY=:0 the result is xcb, and the note names the overridden wayland setting.
  if (!facts.waylandDisplay.empty() && !facts.x11Display.empty()) {
    const std::string platform = "xcb";
    std::string note =
        "Tavelin: Der Wayland-Compositor bietet kein data-control; Tavelin läuft über XWayland "
        "(DISPLAY=" +
        facts.x11Display +
        ") und sieht die Zwischenablage, soweit der Compositor sie dorthin "
        "spiegelt.";
    if (!facts.qtPlatform.empty() && facts.qtPlatform != platform)
      note += " QT_QPA_PLATFORM=" + facts.qtPlatform + " wird dafür übergangen.";
    return {platform, note};
  }
  if (!facts.waylandDisplay.empty()) {
    return {"",
            "Tavelin: Der Wayland-Compositor bietet kein data-control, und kein X11 "
            "(XWayland) ist erreichbar: Änderungen der Zwischenablage kann Tavelin nicht "
            "sehen. Tavelin läuft weiter."};
  }
  if (!facts.x11Display.empty()) {
    return {"", "Tavelin: Zwischenablage über X11 (DISPLAY=" + facts.x11Display + ")."};
  }
  return {"",
          "Tavelin: Weder Wayland noch X11 erreichbar: Änderungen der Zwischenablage kann "
          "Tavelin nicht sehen."};
}

SessionFacts ProbeSession() {
  SessionFacts facts;
  facts.waylandDisplay = Environment("WAYLAND_DISPLAY");
  facts.qtPlatform = Environment("QT_QPA_PLATFORM");
  if (!facts.waylandDisplay.empty()) {
    // A connection of its own, closed again: the clipboard makes its own once Qt runs.
    facts.dataControl = wayland::Clipboard::Connect([] {}) != nullptr;
    // x11Display stays empty even with DISPLAY set: the data-control branch never looks at it.
    if (facts.dataControl) return facts;
  }
  const std::string display = Environment("DISPLAY");
  // A DISPLAY whose server does not answer counts as no X11.
  if (!display.empty() && X11Answers()) facts.x11Display = display;
  return facts;
}

}  // namespace tavelin::qt
