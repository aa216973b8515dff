// The Linux session lock: one per session in the user's runtime folder, and none where that
// folder is not the user's own.
#include "platform/qt/session_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavelin::qt {
namespace {

class SessionLockTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("tavelin-lock-test-" + std::to_string(getpid()));
    std::filesystem::create_directory(folder_);
    chmod(folder_.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    unsetenv("XDG_SESSION_ID");
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_SESSION_ID");
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_;
};

TEST_F(SessionLockTest, SecondInTheSameSessionFindsTheFirstUntilItEnds) {
  {
    SessionLock first;
    EXPECT_FALSE(first.HeldElsewhere());
    SessionLock second;
    EXPECT_TRUE(second.HeldElsewhere());
  }
  SessionLock after;
  EXPECT_FALSE(after.HeldElsewhere());
}

TEST_F(SessionLockTest, AnotherLoginSessionOfTheSameUserHasItsOwn) {
  setenv("XDG_SESSION_ID", "3", 1);
  SessionLock first;
  setenv("XDG_SESSION_ID", "7", 1);
  SessionLock other;
  EXPECT_FALSE(other.HeldElsewhere());
  setenv("XDG_SESSION_ID", "3", 1);
  SessionLock same;
  EXPECT_TRUE(same.HeldElsewhere());
}

// A folder others may write to could hold a lock another user made: no lock then, and every
// start counts as the first of its session.
TEST_F(SessionLockTest, NoLockInAFolderOthersCanEnter) {
  chmod(folder_.c_str(), 0755);
  SessionLock first;
  SessionLock second;
  EXPECT_FALSE(second.HeldElsewhere());
  unsetenv("XDG_RUNTIME_DIR");
  SessionLock without;
  EXPECT_FALSE(without.HeldElsewhere());
}

}  // namespace
}  // namespace tavelin::qt
