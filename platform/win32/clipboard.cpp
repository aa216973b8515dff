#include "platform/win32/clipboard.hpp"

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <exception>
#include <optional>
#include <span>
#include <string>

#include "platform/win32/secret_marks.hpp"
#include "platform/win32/system_error.hpp"
#include "platform/win32/wide.hpp"
#include "sync/datagram.hpp"
#include "sync/error.hpp"

namespace tavelin::win32 {
namespace {

// Clipboard managers, remote-desktop helpers and programs that render delayed formats hold the
// clipboard open for a moment. For a read, a handful of tries a few milliseconds apart rides
// that out without blocking the message loop noticeably (at most about 50 ms).
constexpr int kOpenAttempts = 6;
constexpr DWORD kOpenRetryDelayMs = 10;

// How long the clipboard's owner may take to answer before a read counts it as hung. A program
// that handles its messages answers at once; a second leaves room for a busy machine, and it is
// as long as a read waits for a text on the other desktops. The system's own notion of a hung
// program, five seconds without looking at its messages, comes too late for a read that keeps
// the main thread from everything else; one that has hung that long is not waited for at all.
constexpr UINT kOwnerAnswerMs = 1000;

class GlobalLockGuard {
 public:
  explicit GlobalLockGuard(HGLOBAL memory) : memory_(memory), data_(GlobalLock(memory)) {}
  ~GlobalLockGuard() {
    if (data_ != nullptr) GlobalUnlock(memory_);
  }
  GlobalLockGuard(const GlobalLockGuard&) = delete;
  GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;

  void* data() const { return data_; }
  std::size_t size() const { return data_ != nullptr ? GlobalSize(memory_) : 0; }

 private:
  HGLOBAL memory_;
  void* data_;
};

struct MarkFormats {
  UINT excludeFromMonitoring = RegisterClipboardFormatW(kExcludeFromMonitoringFormat);
  UINT viewerIgnore = RegisterClipboardFormatW(kViewerIgnoreFormat);
  UINT cloudUpload = RegisterClipboardFormatW(kCanUploadToCloudFormat);
  UINT history = RegisterClipboardFormatW(kCanIncludeInHistoryFormat);
};

const MarkFormats& Formats() {
  static const MarkFormats formats;
  return formats;
}

bool Offered(UINT format) {
  return format != 0 && IsClipboardFormatAvailable(format);
}

// The clipboard must be open.
Permission ReadPermission(UINT format) {
  if (!Offered(format)) return Permission::kNotStated;
  HANDLE data = GetClipboardData(format);
  if (data == nullptr) return Permission::kDenied;
  GlobalLockGuard lock(data);
  return PermissionFromData(
      std::span(static_cast<const std::byte*>(lock.data()), lock.data() ? lock.size() : 0));
}

// The clipboard must be open: the marks and the text are read in one go.
bool MarkedSecret() {
  const MarkFormats& formats = Formats();
  SecretMarks marks;
  marks.excludeFromMonitoring = Offered(formats.excludeFromMonitoring);
  marks.viewerIgnore = Offered(formats.viewerIgnore);
  marks.cloudUpload = ReadPermission(formats.cloudUpload);
  marks.history = ReadPermission(formats.history);
  return IsMarkedSecret(marks);
}

// Whether any mark is offered at all; does not open the clipboard.
bool AnyMarkOffered() {
  const MarkFormats& formats = Formats();
  return Offered(formats.excludeFromMonitoring) || Offered(formats.viewerIgnore) ||
         Offered(formats.cloudUpload) || Offered(formats.history);
}

EClipboardException ClipboardError(DWORD error) {
  return EClipboardException("Zwischenablage " + SystemErrorText(error) +
                             " kann nicht geöffnet werden");
}

// The clipboard's owner, once it has answered a message; nullptr when there is none. Throws
// EClipboardException when it does not answer in time. A window that is gone answers nothing
// and renders nothing either: what the clipboard holds can be read without it.
HWND AnsweringOwner() {
  const HWND holder = GetClipboardOwner();
  if (holder == nullptr) return nullptr;
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutW(holder, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kOwnerAnswerMs, &answer) == 0 &&
      GetLastError() == ERROR_TIMEOUT) {
    throw ClipboardError(ERROR_TIMEOUT);
  }
  return holder;
}

enum class Measure { kForSending, kNot };

// The clipboard must be open. CF_UNICODETEXT that cannot be had (absent, or an owner that does
// not render it) is an error: sending an empty text instead would empty every other clipboard.
// A handle that holds only the NUL is the empty text.
std::wstring OpenClipboardText(Measure measure) {
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) throw ClipboardError(GetLastError());
  GlobalLockGuard text(data);
  if (text.data() == nullptr) throw ClipboardError(GetLastError());
  const auto* chars = static_cast<const wchar_t*>(text.data());
  const std::size_t units = text.size() / sizeof(wchar_t);
  if (measure == Measure::kNot) return std::wstring(chars, wcsnlen(chars, units));
  // Measured only as far as a datagram could reach, and refused before anything is copied.
  const std::size_t length = wcsnlen(chars, std::min(units, kMaxTextSize + 1));
  CheckTextFits(length);
  return std::wstring(chars, length);
}

}  // namespace

ClipboardLock::ClipboardLock(HWND owner, Purpose purpose) {
  const bool read = purpose == Purpose::kRead;
  const int attempts = read ? kOpenAttempts : 1;
  for (int attempt = 1;; ++attempt) {
    // Asked before opening: while it hangs, the clipboard stays free for every other program.
    const HWND holder = read ? AnsweringOwner() : nullptr;
    DWORD error = ERROR_ACCESS_DENIED;
    if (OpenClipboard(owner)) {
      if (!read || GetClipboardOwner() == holder) return;
      // A new copy came in between: its program is asked too.
      CloseClipboard();
    } else {
      error = GetLastError();
    }
    if (attempt == attempts) throw ClipboardError(error);
    Sleep(kOpenRetryDelayMs);
  }
}

ClipboardLock::~ClipboardLock() {
  CloseClipboard();
}

ClipboardChange ReadClipboardContents(HWND owner) {
  using Contents = ClipboardChange::Contents;
  ClipboardChange read;
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return read;
  // Asked before opening: a failed opening leaves the marks unread.
  const bool markOffered = AnyMarkOffered();
  std::optional<bool> marked;
  try {
    ClipboardLock lock(owner);
    marked = MarkedSecret();
    read.text = ToUtf16(OpenClipboardText(*marked ? Measure::kNot : Measure::kForSending));
    read.secret = *marked;
    read.contents = Contents::kText;
  } catch (const EClipboardException&) {
    read.contents = Contents::kFailed;
    read.secret = marked.value_or(markOffered);  // fail closed
    read.error = std::current_exception();
  } catch (const EPackageTooBig&) {
    read.contents = Contents::kFailed;
    read.error = std::current_exception();
  }
  return read;
}

void WriteClipboardText(HWND owner, std::wstring_view text) {
  // One try: a text that finds the clipboard held is tried again from the message loop, after
  // the change that the holder may have made has been heard, so it cannot overwrite that change.
  ClipboardLock lock(owner, ClipboardLock::Purpose::kWrite);
  EmptyClipboard();
  const auto outOfResources = [] { return EOutOfResources("Systemressourcen erschöpft"); };
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (memory == nullptr) throw outOfResources();
  {
    GlobalLockGuard target(memory);
    if (target.data() == nullptr) {
      GlobalFree(memory);
      throw outOfResources();
    }
    auto* chars = static_cast<wchar_t*>(target.data());
    text.copy(chars, text.size());
    chars[text.size()] = L'\0';
  }
  // On success the clipboard owns the memory.
  if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    GlobalFree(memory);
    throw outOfResources();
  }
}

}  // namespace tavelin::win32
