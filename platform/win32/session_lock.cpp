#include "platform/win32/session_lock.hpp"

// sddl.h and aclapi.h need the types of windows.h
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

namespace tavelin::win32 {
namespace {

// The token's information of the class, in a buffer of the size it asks for; empty on failure.
std::vector<BYTE> TokenInformation(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  const bool read = size != 0 && GetTokenInformation(token, kind, buffer.data(), size, &size);
  CloseHandle(token);
  if (!read) buffer.clear();
  return buffer;
}

// "S-1-5-21-…" of this process's user; empty when it cannot be had.
std::wstring UserSid() {
  const std::vector<BYTE> user = TokenInformation(TokenUser);
  if (user.empty()) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &text)) {
    return {};
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// The object was made by a process of ours: its owner is the one this process gives the objects
// it makes.
bool OwnedByUs(HANDLE object) {
  const std::vector<BYTE> owner = TokenInformation(TokenOwner);
  if (owner.empty()) return false;
  PSID objectOwner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &objectOwner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool ours =
      EqualSid(objectOwner, reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner) != FALSE;
  LocalFree(descriptor);
  return ours;
}

}  // namespace

// An object of the name that another user made (their program in this session) is not taken for
// a Tavelin of ours: opening it is denied, or its owner is not us. This one then runs without
// the lock, as if first.
SessionLock::SessionLock() {
  const std::wstring name = L"Local\\Tavelin-" + UserSid();
  mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex_ == nullptr) return;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    heldElsewhere_ = OwnedByUs(mutex_);
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }
}

SessionLock::~SessionLock() {
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

}  // namespace tavelin::win32
