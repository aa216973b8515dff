#pragma once

#include <windows.h>

namespace tavelin::win32 {

// Held while Tavelin runs, once per session and user: a mutex in the session's own namespace
// (Local\), named after the user. Another session has a Local\ of its own, so its Tavelin never
// sees this one, and the name cannot be taken in advance by someone else.
class SessionLock {
 public:
  SessionLock();
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Another Tavelin of this user runs in this session.
  bool HeldElsewhere() const { return heldElsewhere_; }

 private:
  HANDLE mutex_ = nullptr;
  bool heldElsewhere_ = false;
};

}  // namespace tavelin::win32
