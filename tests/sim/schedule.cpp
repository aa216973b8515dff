/*
 * Turns a seed into a schedule of hosts and timed actions, and a schedule into readable lines for
 * a report. MakeSchedule draws the hosts first and then the actions, all from one Dice, so a draw
 * added, removed or moved shifts the values of those after it. Some draws are made only for one
 * desktop or kind of manager, so their number differs between hosts. Describe draws nothing.
 */
#include <algorithm>
#include <random>
#include <sstream>

#include "tests/sim/world.hpp"

namespace tavelin::sim {
namespace {

// Time after the last action for every restore, retry and repeat to be over.
constexpr Time kQuietMs = 15000;

// Passed on by reference, since a copy would hand out the same numbers again. The standard fixes
// the sequence of std::mt19937_64 but not the results of its distributions, so the ranges and
// chances are worked out by hand here.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : rng_(seed) {}
  // Both ends are included: Between(0, 30) takes the remainder by 31, which gives 0 to 30. low
  // must not be above high; with high one below low the divisor would be 0.
  Time Between(Time low, Time high) {
    return low + static_cast<Time>(rng_() % static_cast<std::uint64_t>(high - low + 1));
  }
  // Shifting by 11 leaves 53 bits, as many as a double holds exactly, and the factor 2^-53 brings
  // them to 0 or more and below 1.
  bool Chance(double p) { return static_cast<double>(rng_() >> 11) * 0x1.0p-53 < p; }
  // Weights need not add up to 1, as the roll is scaled by their sum. It then walks down the list:
  // with 0.35, 0.3 and 0.35, a roll of 0.5 is not below 0.35, leaves 0.15, and that is below 0.3,
  // so the second value is chosen. An entry of weight 0 is passed over. The list must not be
  // empty.
  template <class T>
  T Pick(std::initializer_list<std::pair<double, T>> weighted) {
    double total = 0;
    for (const auto& w : weighted) total += w.first;
    double roll = static_cast<double>(rng_() >> 11) * 0x1.0p-53 * total;
    for (const auto& w : weighted) {
      if (roll < w.first) return w.second;
      roll -= w.first;
    }
    // Reached when rounding in the subtractions leaves the roll at or above the last weight, so
    // the first entry should have a weight above 0.
    return weighted.begin()->second;
  }
  std::uint32_t Word() { return static_cast<std::uint32_t>(rng_()); }

 private:
  std::mt19937_64 rng_;
};

ManagerConfig PickManager(Dice& dice, Desktop desktop) {
  ManagerConfig m;
  // Clipboard managers that put a text back when its owner is gone were met on Linux only.
  m.kind =
      dice.Pick<ManagerKind>({{0.35, ManagerKind::kNone},
                              {0.3, ManagerKind::kTakeover},
                              {desktop == Desktop::kWindows ? 0.0 : 0.35, ManagerKind::kRestorer}});
  switch (m.kind) {
    case ManagerKind::kNone:
      break;
    case ManagerKind::kTakeover:
      // At once, a moment later, or each copy again 2.8 s late.
      switch (dice.Pick<int>({{0.4, 0}, {0.3, 1}, {0.3, 2}})) {
        case 0:
          m.delay = dice.Between(0, 30);
          break;
        case 1:
          m.delay = dice.Between(100, 1500);
          break;
        default:
          m.delay = 2800;
          break;
      }
      m.honoursMarks = dice.Chance(0.5);
      break;
    // The three Between calls run before Pick does, whichever value is chosen, so a restorer's
    // delay costs four draws.
    case ManagerKind::kRestorer:
      // Diodon and Klipper at once, Parcellite 0.3-0.5 s, a loaded machine later.
      m.delay = dice.Pick<Time>({{0.4, dice.Between(0, 30)},
                                 {0.3, dice.Between(300, 500)},
                                 {0.3, dice.Between(500, 2500)}});
      m.klipper = desktop != Desktop::kWindows && dice.Chance(0.5);
      m.honoursMarks = m.klipper || dice.Chance(0.3);
      // keepsMark needs a manager that does not honour marks. For Klipper honoursMarks is true
      // without a draw, so keepsMark is false and neither chance is rolled.
      m.keepsMark = !m.honoursMarks && dice.Chance(0.3);
      break;
  }
  return m;
}

}  // namespace

const char* DesktopName(Desktop desktop) {
  switch (desktop) {
    case Desktop::kX11:
      return "X11";
    case Desktop::kWayland:
      return "Wayland";
    case Desktop::kWindows:
      return "Windows";
  }
  return "?";
}

Schedule MakeSchedule(std::uint64_t seed) {
  Dice dice(seed);
  Schedule s;
  const int hosts = dice.Pick<int>({{0.3, 2}, {0.4, 3}, {0.2, 4}, {0.1, 5}});
  for (int i = 0; i < hosts; ++i) {
    HostConfig h;
    h.desktop = dice.Pick<Desktop>(
        {{1.0, Desktop::kX11}, {1.0, Desktop::kWayland}, {1.0, Desktop::kWindows}});
    h.startAt = dice.Between(0, 2000);
    h.initialText = dice.Chance(0.5);
    // Wi-Fi loses up to 15 % towards a receiver; a cable next to nothing.
    h.loss = dice.Chance(0.5) ? static_cast<double>(dice.Between(0, 150)) / 1000.0 : 0.0;
    h.netDelay = dice.Between(0, 20);
    h.manager = PickManager(dice, h.desktop);
    if (h.desktop == Desktop::kWindows) {
      h.viewerDelay =
          dice.Pick<Time>({{0.6, 0}, {0.3, dice.Between(50, 900)}, {0.1, dice.Between(900, 3500)}});
      h.doubleReports = dice.Chance(0.2);
    }
    // A loaded machine asks late: a manager that takes each copy over at once may be quicker.
    h.askerLatency = dice.Chance(0.8) ? dice.Between(1, 3) : dice.Between(5, 80);
    // One time in ten the base lies less than 60 s below the largest 32-bit value, so that a count
    // in ms from there wraps round to 0 within a minute.
    h.tickBase = dice.Chance(0.1) ? 0xFFFFFFFFu - dice.Word() % 60000u : dice.Word();
    h.serverBase = dice.Chance(0.1) ? 0xFFFFFFFFu - dice.Word() % 60000u : dice.Word();
    s.hosts.push_back(h);
  }
  // Programs first start at 2000 ms at the latest, so the actions come after that.
  Time t = 2500;
  const int actions = static_cast<int>(dice.Between(4, 24));
  for (int i = 0; i < actions; ++i) {
    // Many copies come close together, across hosts too.
    t += dice.Chance(0.35) ? dice.Between(0, 600) : dice.Between(600, 6000);
    Action a;
    a.at = t;
    a.host = static_cast<int>(dice.Between(0, hosts - 1));
    const Desktop desktop = s.hosts[static_cast<std::size_t>(a.host)].desktop;
    a.kind = dice.Pick<ActionKind>({{0.45, ActionKind::kCopy},
                                    {0.1, ActionKind::kSecret},
                                    {0.08, ActionKind::kOwnerQuits},
                                    {0.05, ActionKind::kHangingCopy},
                                    {0.12, ActionKind::kStall},
                                    {desktop == Desktop::kWindows ? 0.06 : 0.0, ActionKind::kHold},
                                    {0.04, ActionKind::kRestart},
                                    {0.04, ActionKind::kSendFails},
                                    {0.06, ActionKind::kBurst}});
    switch (a.kind) {
      case ActionKind::kSecret:
        a.duration = dice.Between(500, 12000);  // until the password manager ends its copy
        a.secretEnd = dice.Pick<SecretEnd>(
            {{0.5, SecretEnd::kCleared}, {0.3, SecretEnd::kQuit}, {0.2, SecretEnd::kKilled}});
        break;
      case ActionKind::kHangingCopy:
        a.duration = dice.Between(2000, 20000);
        break;
      case ActionKind::kStall:
        a.duration =
            dice.Pick<Time>({{0.6, dice.Between(50, 1000)}, {0.4, dice.Between(1000, 4000)}});
        break;
      case ActionKind::kHold:
        a.duration = dice.Between(20, 1500);
        break;
      case ActionKind::kRestart:
        a.duration = dice.Between(300, 3000);
        break;
      default:
        break;
    }
    s.actions.push_back(a);
  }
  // With the last action at 40000 ms the run ends at 75000: 20000 for the longest duration drawn
  // above, that of a hanging copy, then kQuietMs.
  s.end = t + 20000 + kQuietMs;  // a hang or a restart may reach that far
  return s;
}

std::string Describe(const Schedule& s) {
  std::ostringstream out;
  for (std::size_t i = 0; i < s.hosts.size(); ++i) {
    const HostConfig& h = s.hosts[i];
    out << "host " << i << ": " << DesktopName(h.desktop) << ", starts at " << h.startAt
        << (h.initialText ? " with a text" : "") << ", loss " << h.loss << ", delay " << h.netDelay
        << " ms";
    switch (h.manager.kind) {
      case ManagerKind::kNone:
        break;
      case ManagerKind::kTakeover:
        out << ", manager takes each copy over after " << h.manager.delay << " ms"
            << (h.manager.honoursMarks ? " (not marked ones)" : "");
        break;
      case ManagerKind::kRestorer:
        out << ", manager restores after " << h.manager.delay << " ms"
            << (h.manager.klipper ? " (Klipper)" : "")
            << (h.manager.honoursMarks ? ", honours marks" : "")
            << (h.manager.keepsMark ? ", keeps marks" : "");
        break;
    }
    if (h.viewerDelay) out << ", viewer ahead " << h.viewerDelay << " ms late";
    if (h.doubleReports) out << ", double reports";
    if (h.askerLatency > 3) out << ", asks marks after " << h.askerLatency << " ms";
    out << "\n";
  }
  // Indexed by the enumerators' values, so both tables must follow the order of ActionKind and
  // SecretEnd, and a new enumerator needs its name here or the lookup reads past the end.
  static const char* const kNames[] = {"copy", "password", "owner quits", "hanging copy", "stall",
                                       "hold", "restart",  "send fails",  "burst"};
  static const char* const kEnds[] = {"cleared", "quit", "killed"};
  for (const Action& a : s.actions) {
    out << a.at << " host " << a.host << ": " << kNames[static_cast<int>(a.kind)];
    if (a.duration) out << " " << a.duration << " ms";
    if (a.kind == ActionKind::kSecret) out << ", " << kEnds[static_cast<int>(a.secretEnd)];
    out << "\n";
  }
  return out.str();
}

}  // namespace tavelin::sim
