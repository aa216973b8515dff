/*
 * Checks the two steps that decide whether clipboard text is secret: the raw bytes of a permission
 * format become granted or denied, and these are then weighed with the other marks for one
 * verdict.
 */
#include "platform/win32/secret_marks.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace tavelin::win32 {
namespace {

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> bytes;
  for (int v : values) bytes.push_back(static_cast<std::byte>(v));
  return bytes;
}

TEST(PermissionFromDataTest, DwordZeroDeniesAnythingElseReadableGrants) {
  EXPECT_EQ(PermissionFromData(Bytes({0, 0, 0, 0})), Permission::kDenied);
  EXPECT_EQ(PermissionFromData(Bytes({1, 0, 0, 0})), Permission::kGranted);
  // Only the highest byte is set here (0x01000000, little-endian), so a check of the first byte
  // alone would wrongly deny.
  EXPECT_EQ(PermissionFromData(Bytes({0, 0, 0, 1})), Permission::kGranted);
  // Clipboard memory is often rounded up: only the first DWORD counts.
  EXPECT_EQ(PermissionFromData(Bytes({0, 0, 0, 0, 7, 7, 7, 7})), Permission::kDenied);
  EXPECT_EQ(PermissionFromData(Bytes({1, 0, 0, 0, 0, 0, 0, 0})), Permission::kGranted);
  // Too short to be a DWORD: whoever set the format meant to restrict.
  EXPECT_EQ(PermissionFromData(Bytes({})), Permission::kDenied);
  EXPECT_EQ(PermissionFromData(Bytes({1, 0})), Permission::kDenied);
}

TEST(IsMarkedSecretTest, AnyOneMarkSuffices) {
  using P = Permission;
  // Marks left out of an initializer keep their defaults, which by the first case mark nothing. A
  // granted permission does not outweigh another mark, as the last two cases show.
  const struct {
    SecretMarks marks;
    bool secret;
  } cases[] = {
      {{}, false},
      {{.cloudUpload = P::kGranted, .history = P::kGranted}, false},
      {{.excludeFromMonitoring = true}, true},
      {{.viewerIgnore = true}, true},
      {{.cloudUpload = P::kDenied}, true},
      {{.history = P::kDenied}, true},
      {{.cloudUpload = P::kGranted, .history = P::kDenied}, true},
      {{.excludeFromMonitoring = true, .cloudUpload = P::kGranted}, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(IsMarkedSecret(cases[i].marks), cases[i].secret) << "case " << i;
  }
}

}  // namespace
}  // namespace tavelin::win32
