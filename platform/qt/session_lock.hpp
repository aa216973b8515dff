#pragma once

namespace tavelin::qt {

// Held while Tavelin runs, once per session: a lock file in the user's runtime folder
// (XDG_RUNTIME_DIR, the user's own and closed to everyone else), named after the login session
// where the session manager names one. Another user's Tavelin has a folder of its own and can
// neither see this lock nor take it first.
class SessionLock {
 public:
  SessionLock();
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Another Tavelin runs in this session.
  bool HeldElsewhere() const { return heldElsewhere_; }

 private:
  int fd_ = -1;
  bool heldElsewhere_ = false;
};

}  // namespace tavelin::qt
