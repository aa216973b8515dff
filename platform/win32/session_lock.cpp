#include "platform/win32/session_lock.hpp"

// sddl.h and aclapi.h need the types of windows.h
#include <aclapi.h>
#include <sddl.h>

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

bool SameSid(PSID sid, const std::vector<BYTE>& info, TOKEN_INFORMATION_CLASS kind) {
  if (info.empty()) return false;
  const PSID ours = kind == TokenUser ? reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid
                                      : reinterpret_cast<const TOKEN_OWNER*>(info.data())->Owner;
  return EqualSid(sid, ours) != FALSE;
}

// The object's owner is another user: not this user, nor the owner this user's processes give
// what they make. (Wine gives its objects no owner.)
bool OwnedByAnother(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool another = owner != nullptr &&
                       !SameSid(owner, TokenInformation(TokenUser), TokenUser) &&
                       !SameSid(owner, TokenInformation(TokenOwner), TokenOwner);
  LocalFree(descriptor);
  return another;
}

}  // namespace

// An object of the name that another user made (a program of theirs in this session) is not
// taken for a Tavelin of ours: opening it is denied, or its owner is that user. This one then
// runs without the lock, as if first.
SessionLock::SessionLock() {
  const std::wstring name = L"Local\\Tavelin-" + UserSid();
  mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex_ == nullptr) return;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    heldElsewhere_ = !OwnedByAnother(mutex_);
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }
}

SessionLock::~SessionLock() {
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

}  // namespace tavelin::win32
