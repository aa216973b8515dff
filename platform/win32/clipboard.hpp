#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavelin::win32 {

// The clipboard operations the sync rules need. `owner` is the window that opens the clipboard.

// CF_TEXT is offered and the contents are not marked secret (see secret_marks.hpp): a marked
// text counts as no text, so it is neither announced nor sent. Never fails. Opens the clipboard
// only when a "Can..." format is present, to read its value; if that open fails, the contents
// count as secret.
bool ClipboardTextAvailable(HWND owner);

// CF_UNICODETEXT up to its first NUL; empty when the format is absent.
// Throws EClipboardException when the clipboard cannot be opened.
std::wstring ReadClipboardText(HWND owner);

// Empties the clipboard and places the text as CF_UNICODETEXT only. Throws EClipboardException
// when the clipboard cannot be opened (it is then untouched) and EOutOfResources when the text
// could not be stored after the clipboard was emptied.
void WriteClipboardText(HWND owner, std::wstring_view text);

// Holds the clipboard open; closing it in the destructor keeps it from staying locked for every
// other program when something throws.
class ClipboardLock {
 public:
  // Throws EClipboardException with the system's reason when the clipboard stays taken.
  explicit ClipboardLock(HWND owner);
  ~ClipboardLock();
  ClipboardLock(const ClipboardLock&) = delete;
  ClipboardLock& operator=(const ClipboardLock&) = delete;
};

// One change, one notification. The sync rules count on each clipboard change arriving as one
// WM_DRAWCLIPBOARD; some systems deliver two for one change (Wine did, after it had owned the
// X11 selection). The clipboard's sequence number tells a repeat from a new change.
class ClipboardChangeFilter {
 public:
  // `sequence` is GetClipboardSequenceNumber() at the notification. 0 means the number is not
  // available to us; every notification then counts.
  bool IsNewChange(DWORD sequence);

 private:
  std::optional<DWORD> last_;
};

}  // namespace tavelin::win32
