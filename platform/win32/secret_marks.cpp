/*
 * Reduces clipboard marks to one answer: a single mark or denial makes the text secret, while
 * kNotStated does not.
 */
#include "platform/win32/secret_marks.hpp"

#include <cstring>

namespace tavelin::win32 {

Permission PermissionFromData(std::span<const std::byte> data) {
  std::uint32_t value = 0;
  // Of longer data only the first four bytes count.
  if (data.size() < sizeof value) return Permission::kDenied;
  std::memcpy(&value, data.data(), sizeof value);
  return value == 0 ? Permission::kDenied : Permission::kGranted;
}

bool IsMarkedSecret(const SecretMarks& marks) {
  return marks.excludeFromMonitoring || marks.viewerIgnore ||
         marks.cloudUpload == Permission::kDenied || marks.history == Permission::kDenied;
}

}  // namespace tavelin::win32
