#include <algorithm>
#include <limits>

#include "tests/sim/world.hpp"

namespace tavelin::sim {
namespace {

constexpr Time kForever = std::numeric_limits<Time>::max();
// What the design promises of one copy's sends.
constexpr int kMaxSends = 4;
constexpr Time kSendsWithinMs = 2000;
// A copy that came this soon after one replaced before its mark was asked is kept back.
constexpr Time kTakeoverMs = 500;
// How soon the layers hear of a change at most: X11's asking thread on a loaded machine.
constexpr Time kAnnouncedWithinMs = 100;
// The settle countdown: every host sends this long after its change.
constexpr Time kSettleMs = 300;
// The layers' bound for one capture (a hung owner's): the changes after it are handed over late.
constexpr Time kCaptureBoundMs = 1000;
// How long after a hung owner froze the main thread what follows is counted as its doing.
constexpr Time kFreezeEffectMs = 5000;

std::string Narrow(std::u16string_view text) {
  return std::string(text.begin(), text.end());
}

}  // namespace

void Ledger::AddHosts(std::size_t count) {
  hosts_.resize(count);
}

int Ledger::CopyIndex(std::u16string_view text) const {
  const auto it = latest_.find(std::u16string(text));
  return it != latest_.end() ? it->second : -1;
}

int Ledger::CopyFor(int host, std::u16string_view text) const {
  if (host >= 0) {
    const auto& own = hosts_[Index(host)].own;
    if (const auto it = own.find(std::u16string(text)); it != own.end()) return it->second;
  }
  return CopyIndex(text);
}

CopyRecord* Ledger::CopyOf(std::u16string_view text) {
  const int k = CopyIndex(text);
  return k >= 0 ? &copies_[static_cast<std::size_t>(k)] : nullptr;
}

int Ledger::Copied(int host, const std::u16string& text, bool secret, bool readable) {
  const int k = static_cast<int>(copies_.size());
  copies_.push_back({host, text, world_.now(), secret, readable, false, 0});
  copies_.back().countdownRunning = world_.host(host).countdownRunning();
  latest_[text] = k;
  hosts_[Index(host)].own[text] = k;
  if (!secret) hosts_[Index(host)].newestOwnCopy = k;
  if (!secret && readable) hosts_[Index(host)].newestReadableOwnCopy = k;
  return k;
}

int Ledger::StartText(int host, const std::u16string& text, bool readable) {
  const int k = Copied(host, text, false, readable);
  copies_[static_cast<std::size_t>(k)].atStart = true;
  return k;
}

bool Ledger::UnsentStartText(int host, int copy) const {
  if (copy < 0) return false;
  const CopyRecord& r = copies_[static_cast<std::size_t>(copy)];
  return r.atStart && r.host == host && r.ids == 0;
}

void Ledger::Held(int host, const Contents& contents) {
  HostLedger& h = hosts_[Index(host)];
  if (h.currentText) h.heldUntil[*h.currentText] = world_.now();
  h.currentText = contents.text;
  if (!contents.text) return;
  h.heldUntil[*contents.text] = kForever;
  const int k = CopyIndex(*contents.text);
  if (!UnsentStartText(host, k)) h.maxHeld = std::max(h.maxHeld, k);
}

void Ledger::Emptied(int host) {
  hosts_[Index(host)].emptied.push_back(world_.now());
}

// A copy made a moment before (its announcement still on its way, on Wayland) waits for the next.
void Ledger::CountdownEnds(int host) {
  constexpr Time kHeardAfterMs = 2;
  for (auto it = copies_.rbegin(); it != copies_.rend() && it->countdownEnd < 0; ++it) {
    if (it->host == host && world_.now() - it->at >= kHeardAfterMs) it->countdownEnd = world_.now();
  }
}

void Ledger::Unaskable(int copy) {
  if (copy >= 0) copies_[static_cast<std::size_t>(copy)].unaskable = true;
}

void Ledger::Refused(int host) {
  Fail(Invariant::kLost, FaultClass::kHangingOwner, host,
       "a copy is refused: Tavelin holds the clipboard open for a hung owner");
}

void Ledger::Fail(Invariant invariant, FaultClass fault, int host, std::string what) {
  violations.push_back({invariant, fault, world_.now(), host, std::move(what)});
  if (world_.tracing) {
    world_.trace += std::to_string(world_.now()) + " VIOLATION " + InvariantName(invariant) + " [" +
                    FaultClassName(fault) + "] host " + std::to_string(host) + ": " +
                    violations.back().what + "\n";
  }
}

FaultClass Ledger::SecretClass(int host, std::u16string_view text) {
  Host& h = world_.host(host);
  const CopyRecord* copy = CopyOf(text);
  const Contents* sent = Latest(h, text);
  if (copy == nullptr || sent == nullptr) return FaultClass::kSecretSent;
  // Sent with its mark, or its copy within the limit the rules keep such a copy back for: they
  // knew, or should have.
  if (sent->marked) return FaultClass::kSecretSent;
  const bool late = sent->at - copy->at > kTakeoverMs;
  if (copy->unaskable && (late || h.config().desktop == Desktop::kWindows))
    return FaultClass::kUnaskedSecretSent;
  if (copy->unaskable && copy->countdownRunning) return FaultClass::kCountdownReadsTakeover;
  if (h.FrozenLately(kFreezeEffectMs)) return FaultClass::kHangingOwner;
  if (copy->at < h.startedAt()) return FaultClass::kSecretAtStart;
  if (late && h.secretUnreadAt() >= copy->at) return FaultClass::kPasswordUnread;
  return FaultClass::kSecretSent;
}

const Contents* Ledger::Latest(Host& h, std::u16string_view text) {
  for (std::uint64_t serial = h.current().serial; serial > 0; --serial) {
    const Contents* c = h.History(serial);
    if (c != nullptr && c->text == text) return c;
  }
  return nullptr;
}

// Named by what put the text on the clipboard that went out.
FaultClass Ledger::SendClass(int host, const std::u16string& text) {
  Host& h = world_.host(host);
  const bool frozen = h.FrozenLately(kFreezeEffectMs);
  if (hosts_[Index(host)].secrets.contains(text)) return SecretClass(host, text);
  const Contents* found = Latest(h, text);
  const CopyRecord* copy = CopyOf(text);
  const bool received = copy != nullptr && copy->host != host;
  if (found != nullptr) {
    switch (found->origin) {
      case Origin::kRestore:
        // The loss came while the program was down, or the text went over the network before
        // this run: the program could not know.
        if (found->at - found->restoreLateBy < h.startedAt() ||
            (copy != nullptr && copy->at < h.startedAt()))
          return FaultClass::kRestoreAfterRestart;
        if (found->batchedWithLoss) return FaultClass::kWaylandRestoreInOneDispatch;
        if (h.config().desktop == Desktop::kX11 && found->restoreLateBy > 3000)
          return FaultClass::kKlipperLateRestore;
        if (copy != nullptr && copy->at < h.startedAt()) return FaultClass::kRestoreAfterRestart;
        if (h.config().desktop == Desktop::kWayland && h.StalledBetween(found->at, h.Now()))
          return FaultClass::kRestoreMeasuredLate;
        return frozen ? FaultClass::kHangingOwner : FaultClass::kRestoreSent;
      case Origin::kTakeover:
        // Load first: a manager 2.8 s late is within the echo moment unless load delays it.
        if (h.StalledBetween(found->at, h.Now())) return FaultClass::kBusyPastEchoMoment;
        if (found->takeoverDelay >= 2500) return FaultClass::kLateManagers;
        break;
      case Origin::kTavelin:
        if (h.doubleWriteAt() >= 0 && h.Now() - h.doubleWriteAt() <= 10000)
          return FaultClass::kTwoWritesOneFlag;
        if (h.earlierChangeAt() >= 0 && h.Now() - h.earlierChangeAt() <= 10000)
          return FaultClass::kFlagTakenByEarlierChange;
        // Our own write went out again: taken for a copy, or read by a countdown that load
        // pushed past the echo moment.
        if (!h.postedForOwnWrite() && h.StalledBetween(found->at, h.Now()))
          return FaultClass::kBusyPastEchoMoment;
        return FaultClass::kEchoOfReceivedText;
      case Origin::kPasswordManager:
        return FaultClass::kSecretSent;
      default:
        break;
    }
  }
  if (frozen) return FaultClass::kHangingOwner;
  return received ? FaultClass::kEchoOfReceivedText : FaultClass::kOther;
}

void Ledger::Sent(int host, std::uint64_t id, const std::u16string& text, bool failed) {
  Host& h = world_.host(host);
  HostLedger& l = hosts_[Index(host)];
  const Time now = h.Now();
  const int k = CopyFor(host, text);
  auto [it, fresh] = sends_.try_emplace({host, id});
  SendRecord& s = it->second;
  const std::size_t before = violations.size();
  if (fresh) {
    s.copy = k;
    s.first = now;
    s.stallAtFirst = h.stalled();
    s.reached.assign(hosts_.size(), false);
    s.frozen = h.FrozenLately(kFreezeEffectMs);
    s.run = h.run();
    const auto own = l.own.find(text);
    const int mine = own != l.own.end() ? own->second : -1;
    if (l.secrets.contains(text)) {
      Fail(Invariant::kInvented, SecretClass(host, text), host, "sends the secret " + Narrow(text));
    } else if (mine < 0) {
      Fail(Invariant::kInvented, SendClass(host, text), host,
           "sends " + Narrow(text) + ", which the user did not copy here");
    } else if (mine != l.newestOwnCopy && mine != l.newestReadableOwnCopy) {
      // The newest came too shortly before for the layer to have heard of it: it goes out at the
      // next countdown.
      // Behind a copy whose owner hangs, its capture waits for that one's bound.
      const auto heardLate = [&](const CopyRecord& newest) {
        const Time since = now - newest.at;
        if (since <= kAnnouncedWithinMs) return true;
        return since <= kAnnouncedWithinMs + kCaptureBoundMs &&
               std::any_of(copies_.begin(), copies_.end(), [&](const CopyRecord& r) {
                 return r.host == host && !r.readable && r.at <= newest.at &&
                        newest.at - r.at <= kCaptureBoundMs;
               });
      };
      const bool unannounced =
          l.newestOwnCopy >= 0 &&
          copies_[static_cast<std::size_t>(l.newestOwnCopy)].at > h.heardAt() &&
          heardLate(copies_[static_cast<std::size_t>(l.newestOwnCopy)]);
      Fail(Invariant::kInvented,
           unannounced ? FaultClass::kSentBeforeAnnounced : SendClass(host, text), host,
           "sends " + Narrow(text) + ", an older copy than its newest");
    }
    // A send that failed put no ID on the wire.
    if (mine >= 0 && !failed && ++copies_[static_cast<std::size_t>(mine)].ids == 2) {
      Fail(Invariant::kOnce, SendClass(host, text), host,
           "sends " + Narrow(text) + " with a second ID");
    }
  }
  ++s.count;
  const bool frozen = h.FrozenLately(kFreezeEffectMs);
  if (s.count > kMaxSends) {
    Fail(Invariant::kOnce, frozen ? FaultClass::kHangingOwner : FaultClass::kOther, host,
         "sends " + Narrow(text) + " a fifth time");
  }
  // A main thread kept busy by load delays the repeats too; that time is not held against them.
  if (now - s.first > kSendsWithinMs + (h.stalled() - s.stallAtFirst) && !s.late) {
    s.late = true;
    const bool waited = h.waitedUntil() >= s.first;
    Fail(
        Invariant::kOnce,
        frozen   ? FaultClass::kHangingOwner
        : waited ? FaultClass::kBoundedWaitDelaysRepeat
                 : FaultClass::kOther,
        host,
        "sends " + Narrow(text) + " " + std::to_string(now - s.first) + " ms after its first send");
  }
  if (k >= 0 && k < l.maxSentOrApplied) {
    Fail(Invariant::kBackwards,
         fresh     ? SendClass(host, text)
         : s.fault ? *s.fault
         : frozen  ? FaultClass::kHangingOwner
                   : FaultClass::kStaleRepeat,
         host, "sends " + Narrow(text) + " after a newer text went over the network here");
  }
  if (fresh && violations.size() > before) s.fault = violations[before].fault;
  // Also a send that failed: the user copied something newer, and it was on its way.
  if (k >= 0) l.maxSentOrApplied = std::max(l.maxSentOrApplied, k);
}

void Ledger::Reached(int sender, std::uint64_t id, int receiver) {
  const auto it = sends_.find({sender, id});
  if (it != sends_.end()) it->second.reached[Index(receiver)] = true;
}

void Ledger::Applied(int host, const std::u16string& text, int sender, std::uint64_t id) {
  HostLedger& l = hosts_[Index(host)];
  const int k = CopyFor(sender, text);
  if (k < 0) return;
  // Also the copy of it made before a restart, which did not go out either.
  if (l.currentText && UnsentStartText(host, CopyIndex(*l.currentText))) {
    for (CopyRecord& r : copies_) {
      if (r.host == host && r.text == *l.currentText && r.ids == 0) r.passedOver = true;
    }
  }
  if (sender >= 0 && !l.applied.insert({sender, id}).second) {
    Fail(Invariant::kOnce, FaultClass::kAppliedTwice, host, "applies " + Narrow(text) + " twice");
  }
  const int newer = std::max(l.maxHeld, l.maxSentOrApplied);
  if (k < newer) {
    const auto s = sends_.find({sender, id});
    Host& h = world_.host(host);
    FaultClass fault = FaultClass::kOther;
    const CopyRecord& held = copies_[static_cast<std::size_t>(newer)];
    const bool ownCopy = held.host == host;
    // Written by the retry timer: a text kept waiting for a clipboard held open. Else by the
    // settle timer: a datagram held for the countdown, judged as it arrived.
    const bool pending = sender < 0 && h.handler() == "retry timer";
    if (sender == host && s != sends_.end() && s->second.run == h.run()) {
      fault = FaultClass::kOwnDatagramApplied;
    } else if (sender < 0 && !pending && ownCopy && !held.readable) {
      // The countdown's read failed. Handed over within a countdown of that copy, after the
      // rules knew of it, the datagram was older and should have stayed out, unless the copy may
      // have been kept back as a password's takeover: it came right after a password, or load
      // dated both alike.
      const std::optional<Host::HandOver> handed = h.HandedOver(text);
      const bool afterPassword = KeptBackForASecret(held) ||
                                 std::any_of(copies_.begin(), copies_.end(), [&](const auto& r) {
                                   return r.host == held.host && r.secret && r.at <= held.at &&
                                          h.StalledBetween(r.at, held.at);
                                 });
      fault = handed && handed->knownChange >= held.at && handed->at - held.at <= kSettleMs &&
                      !afterPassword
                  ? FaultClass::kDatagramRightAfterHungCopy
                  : FaultClass::kDatagramOverHungCopy;
    } else if (pending && ownCopy && held.at > h.pendingSince()) {
      fault = FaultClass::kPendingOverCopy;  // the copy came while it waited
    } else if (pending && ownCopy) {
      // Tried after the copy: held for its countdown, whose read failed, and then kept waiting.
      fault = FaultClass::kHeldAfterFailedRead;
    } else if (s != sends_.end() && s->second.fault) {
      fault = *s->second.fault;  // it should not have gone out at all
    } else if (s != sends_.end() && (s->second.late || s->second.frozen)) {
      fault = FaultClass::kHangingOwner;
    } else if (ownCopy && !held.readable && h.userCopyWaits()) {
      fault = FaultClass::kDatagramOverHungCopy;  // no countdown guards what cannot be read
    } else if (ownCopy && held.secret && h.userCopyWaits()) {
      fault = FaultClass::kDatagramOverPassword;  // no countdown guards a password
    } else if (ownCopy && TakenForLateDatedSecret(held)) {
      fault = FaultClass::kSecretDatedLate;
    } else if (ownCopy && h.userCopyWaits() && held.at == h.startedAt()) {
      // The start text is older than any datagram until it goes out (UnsentStartText): never
      // counted since.
      fault = FaultClass::kDatagramOverStartText;
    } else if (ownCopy && h.userCopyWaits()) {
      // Heard of, but gone before it could be read, and the clipboard empty: nothing to guard.
      const bool gone = !l.currentText && l.heldUntil[held.text] != kForever;
      fault = held.at > h.handledArrival ? FaultClass::kDatagramOverUnheardCopy
              : held.at > h.heardAt() && held.at <= h.toldAt() ? FaultClass::kDatagramOverHeardCopy
              : held.at > h.heardAt() ? FaultClass::kDatagramOverCopyBeingRead
              : gone                  ? FaultClass::kDatagramOverGoneCopy
                                      : FaultClass::kDatagramDuringCountdown;
    } else if (ownCopy) {
      fault = FaultClass::kOlderDatagramAfterOwnSend;
    } else if (copies_[static_cast<std::size_t>(k)].host != held.host) {
      fault = FaultClass::kOlderFromThirdHost;
    } else if (h.FrozenLately(kFreezeEffectMs)) {
      fault = FaultClass::kHangingOwner;
    }
    // A copy replaced before it could be asked for its mark may have been a password: the rules
    // keep it back, and so do not guard it as a copy either (the secret wins).
    // A copy already overwritten by an older text: what follows is that fault's.
    if (const auto first = overwritten_.find(newer);
        ownCopy && first != overwritten_.end() && fault == FaultClass::kDatagramDuringCountdown)
      fault = first->second;
    if (ownCopy && KeptBackForASecret(held) &&
        (fault == FaultClass::kDatagramDuringCountdown ||
         fault == FaultClass::kDatagramOverGoneCopy)) {
      unaskableExcused = true;
    } else if (fault == FaultClass::kOlderDatagramAfterOwnSend ||
               fault == FaultClass::kOlderFromThirdHost) {
      // IDs cannot be ordered: the datagram carries its sender's tick count at sending, and its
      // ID is new here, so it looks as a newer copy's first send does. Excused for the order;
      // whether the hosts end holding the newest copy is judged at the end (nothing lost).
      unorderedExcused = true;
      if (ownCopy) overwritten_.try_emplace(newer, FaultClass::kOlderDatagramAfterOwnSend);
      if (world_.tracing) {
        world_.trace += std::to_string(world_.now()) + " excused (IDs cannot be ordered) host " +
                        std::to_string(host) + ": applies " + Narrow(text) + " over the newer " +
                        Narrow(copies_[static_cast<std::size_t>(newer)].text) + "\n";
      }
    } else {
      if (ownCopy) overwritten_.try_emplace(newer, fault);
      Fail(Invariant::kBackwards, fault, host,
           "applies " + Narrow(text) + " over the newer " +
               Narrow(copies_[static_cast<std::size_t>(newer)].text));
    }
  }
  l.maxSentOrApplied = std::max(l.maxSentOrApplied, k);
}

bool Ledger::TakenForLateDatedSecret(const CopyRecord& copy) {
  Host& h = world_.host(copy.host);
  const Time unread = h.secretUnreadAt();
  return h.config().desktop == Desktop::kWayland && unread >= 0 && copy.at >= unread &&
         copy.at - unread <= kTakeoverMs && h.StalledBetween(unread - 1, unread);
}

// The secret wins: a copy replaced before its mark was asked, or one that followed such a copy
// or a password at once (it may be a manager's copy of it), may be kept back.
bool Ledger::KeptBackForASecret(const CopyRecord& copy) {
  if (copy.unaskable) return true;
  // A manager's copy counts too: the rules cannot tell it from a password's.
  if (world_.host(copy.host).UnaskedWithin(copy.at - kTakeoverMs, copy.at)) return true;
  return std::any_of(copies_.begin(), copies_.end(), [&](const CopyRecord& r) {
    return r.host == copy.host && (r.unaskable || r.secret) && r.at <= copy.at &&
           copy.at - r.at <= kTakeoverMs && &r != &copy;
  });
}

void Ledger::CheckQuiet() {
  // The newest copy that is meant to be shared: no password, from an owner that answers, and
  // not replaced by the user's next copy before its countdown ended (what goes out is what the
  // clipboard holds then).
  int c = -1;
  for (int k = static_cast<int>(copies_.size()) - 1; k >= 0 && c < 0; --k) {
    const CopyRecord& r = copies_[static_cast<std::size_t>(k)];
    if (r.secret || !r.readable || r.passedOver) continue;
    const auto beforeItsEnd = [&](Time t) {
      return t >= r.at && (r.countdownEnd < 0 || t <= r.countdownEnd);
    };
    const bool replaced = std::any_of(copies_.begin() + k + 1, copies_.end(),
                                      [&](const CopyRecord& later) {
                                        return later.host == r.host && beforeItsEnd(later.at);
                                      }) ||
                          std::any_of(hosts_[Index(r.host)].emptied.begin(),
                                      hosts_[Index(r.host)].emptied.end(), beforeItsEnd);
    if (!replaced) c = k;
  }
  if (c < 0) return;
  const CopyRecord& copy = copies_[static_cast<std::size_t>(c)];
  bool attempted = false;
  std::vector<bool> reached(hosts_.size(), false);
  for (const auto& [key, s] : sends_) {
    if (s.copy != c || key.first != copy.host) continue;
    attempted = true;
    for (std::size_t r = 0; r < reached.size(); ++r) reached[r] = reached[r] || s.reached[r];
  }
  const bool excusable = KeptBackForASecret(copy);
  for (std::size_t g = 0; g < hosts_.size(); ++g) {
    // The same text counts from its first copy: a restart counts what the clipboard holds as one.
    const Time since = std::find_if(copies_.begin(), copies_.end(), [&](const CopyRecord& r) {
                         return r.text == copy.text;
                       })->at;
    const auto held = hosts_[g].heldUntil.find(copy.text);
    if (held != hosts_[g].heldUntil.end() && held->second >= since) continue;
    if (attempted && !reached[g]) continue;  // every send towards it was lost
    // Its user copied something newer there (a password, which stays there).
    if (std::any_of(copies_.begin() + c + 1, copies_.end(),
                    [&](const CopyRecord& r) { return Index(r.host) == g; }))
      continue;
    if (excusable) {
      unaskableExcused = true;
      continue;
    }
    Host& h = world_.host(copy.host);
    FaultClass fault = FaultClass::kOther;
    if (const auto it = overwritten_.find(c); it != overwritten_.end()) {
      fault = it->second;
    } else if (h.frozenUntil() >= copy.at) {
      fault = FaultClass::kHangingOwner;
    } else if (!attempted && TakenForLateDatedSecret(copy)) {
      fault = FaultClass::kSecretDatedLate;
    } else if (!attempted && h.countdownFailedAt() >= copy.at) {
      fault = FaultClass::kCountdownReadFailed;  // shown to the user, as the program says
    } else if (std::any_of(copies_.begin(), copies_.end(), [&](const CopyRecord& r) {
                 return Index(r.host) == g && r.at <= copy.at &&
                        copy.at - r.at <= kAnnouncedWithinMs;
               })) {
      // Its user copied a moment before, and that copy's countdown began later than this one's
      // (its layer heard of it late): this datagram was held as the older and dropped.
      fault = FaultClass::kHeldNewerThanCopy;
    } else if (std::any_of(copies_.begin(), copies_.end(), [&](const CopyRecord& r) {
                 return Index(r.host) == g && r.at <= copy.at &&
                        world_.host(r.host).StalledBetween(r.at, copy.at + kSettleMs);
               })) {
      // Its user copied (a password, say) before this copy was made, while the main thread was
      // busy: the datagram, handed over after that copy's change step, was held as the older and
      // dropped. Only when it arrived could tell, and the rules hear when it is handed over.
      fault = FaultClass::kHeldBehindBusyThread;
    }
    Fail(Invariant::kLost, fault, static_cast<int>(g),
         "never holds " + Narrow(copy.text) + ", the newest copy" +
             (attempted ? "" : " (it never went out)"));
  }
}

}  // namespace tavelin::sim
