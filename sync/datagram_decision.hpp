#pragma once

#include <array>

namespace tavelin {

// What this host knows about a received datagram when it decides what to do with it. The facts
// are asked in the order of kDatagramRules, and only as far as needed: whether the clipboard
// holds the text already takes a read of it.
enum class DatagramFact {
  kOurs,              // its ID is one this host sent
  kTakenLately,       // its ID is one this host applied, holds, or found older lately
  kUsersCopyWaits,    // a copy of the user's waits for its countdown here, or is being read
  kClipboardHoldsIt,  // the clipboard holds its text already
};

enum class DatagramVerdict {
  kIgnore,
  // Held until the countdown ends: dropped when that found a copy of the user's, else decided
  // again then.
  kWait,
  // Taken as received without writing it.
  kNote,
  kApply,
};

struct DatagramRule {
  DatagramFact when;
  DatagramVerdict then;
};

// The first rule whose fact holds decides; with none, the datagram is applied.
inline constexpr std::array<DatagramRule, 4> kDatagramRules{{
    // Our own broadcast, heard back on the sync port; also a repeat of an older copy of ours that
    // arrives after a newer one went out. Limit: the last 8 IDs sent.
    {DatagramFact::kOurs, DatagramVerdict::kIgnore},
    // A repeat (each copy goes out four times, and a host with two adapters on one LAN hears
    // every datagram twice, with a third host's in between): applying it again could put an
    // older text back. Limit: the last 8 IDs taken.
    {DatagramFact::kTakenLately, DatagramVerdict::kIgnore},
    // Every host waits the same countdown before it sends, so a datagram that arrives while a
    // copy of the user's waits for its own was copied before it, on a host whose first sends we
    // missed: it is older and must not replace the copy (a password included), nor make it look
    // like an echo. Whether the countdown finds a copy of the user's is known only at its end (it
    // may find a manager's echo, the clipboard emptied), so the datagram waits for it: 300 ms,
    // and before them up to a second while the desktop still reads the copy (X11, Wayland).
    // Limit: from when the desktop hears of the copy (on Windows, its change step), through the
    // message the change step posts, to the countdown's end; a datagram handed over before that
    // is applied (the copy, made later, is then judged at its own countdown). Of a copy whose
    // text could not be had, only a datagram handed over within kSettleMs of its change counts
    // as older.
    {DatagramFact::kUsersCopyWaits, DatagramVerdict::kWait},
    // Writing a text that is there already wakes every clipboard manager, and managers that set
    // each text again late would keep the machines sending it to each other. A clipboard that
    // cannot be read counts as not holding it: the write reports what is wrong with it.
    {DatagramFact::kClipboardHoldsIt, DatagramVerdict::kNote},
}};

// `holds(fact)` tells whether a fact holds; it is asked in the rules' order, and no further than
// the first that holds.
template <class Holds>
DatagramVerdict DecideDatagram(Holds&& holds) {
  for (const DatagramRule& rule : kDatagramRules) {
    if (holds(rule.when)) return rule.then;
  }
  return DatagramVerdict::kApply;
}

}  // namespace tavelin
