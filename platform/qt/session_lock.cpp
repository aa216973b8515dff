#include "platform/qt/session_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tavelin::qt {
namespace {

// The runtime folder, when it is what it must be: a folder of this user that nobody else may
// enter. Anything else (unset, or a folder another user could have made) gives no lock.
std::string RuntimeFolder() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  if (folder == nullptr || folder[0] != '/') return {};
  struct stat info {};
  if (lstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & 077) != 0) {
    return {};
  }
  return folder;
}

// One user may have several sessions at once (a desktop and a second login); logind names each.
std::string LockName() {
  std::string name = "tavelin";
  const char* session = std::getenv("XDG_SESSION_ID");
  if (session != nullptr && session[0] != '\0') {
    const std::string id = session;
    const bool plain =
        id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
        std::string::npos;
    if (plain) name += "-session-" + id;
  }
  return name + ".lock";
}

}  // namespace

// Without a lock a second start in this session cannot be told from one in another session; it
// then waits for the port as the latter does, rather than keep anybody from syncing.
SessionLock::SessionLock() {
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return;
  const std::string path = folder + "/" + LockName();
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    heldElsewhere_ = errno == EWOULDBLOCK;
    close(fd_);
    fd_ = -1;
  }
}

// The lock goes with the file descriptor, also when the process is killed.
SessionLock::~SessionLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace tavelin::qt
