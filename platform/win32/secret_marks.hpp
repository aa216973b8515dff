#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavelin::win32 {

// Password managers and similar programs mark what they put on the clipboard so that clipboard
// monitors, history and cloud sync leave it alone. Broadcasting such a text in the clear to the
// whole network is exactly what its source asked us not to do.
inline constexpr const wchar_t* kExcludeFromMonitoringFormat =
    L"ExcludeClipboardContentFromMonitorProcessing";
inline constexpr const wchar_t* kCanUploadToCloudFormat = L"CanUploadToCloudClipboard";
inline constexpr const wchar_t* kCanIncludeInHistoryFormat = L"CanIncludeInClipboardHistory";
inline constexpr const wchar_t* kViewerIgnoreFormat = L"Clipboard Viewer Ignore";

// What one of the "Can..." formats says.
enum class Permission { kNotStated, kGranted, kDenied };

// The data of a "Can..." format is a DWORD; 0 denies. Data that cannot be read as a DWORD
// counts as denied: whoever put the format there meant to restrict, not to allow.
Permission PermissionFromData(std::span<const std::byte> data);

struct SecretMarks {
  bool excludeFromMonitoring = false;  // present with any data
  bool viewerIgnore = false;           // present with any data
  Permission cloudUpload = Permission::kNotStated;
  Permission history = Permission::kNotStated;
};

bool IsMarkedSecret(const SecretMarks& marks);

}  // namespace tavelin::win32
