#pragma once

#include <windows.h>

#include <string_view>

#include "sync/clipboard_change.hpp"

namespace tavelin::win32 {

// The clipboard operations the desktop's clipboard needs. `owner` is the window that opens the
// clipboard.

// What the clipboard holds now, as a change carries it (contents, text, secret, error; the
// caller says what the change is and when). Whether CF_UNICODETEXT is offered is asked without
// opening the clipboard: no text, nothing to wait for. Otherwise the marks (secret_marks.hpp) and
// the text up to its first NUL are read in one opening. An unmarked text that cannot fit one
// datagram is refused before it is copied (kFailed, EPackageTooBig); a marked one is had whole,
// never measured: it is remembered, not sent. A clipboard that cannot be opened, an owner that
// hangs, a text that cannot be had: kFailed with the EClipboardException. Then the contents count
// as marked when a mark's format was offered and its marks could not be read: they may well be a
// password that a clipboard manager is taking over. Never throws.
ClipboardChange ReadClipboardContents(HWND owner);

// Empties the clipboard and places the text as CF_UNICODETEXT only; a hung owner of the clipboard
// delays the emptying as long as the system waits for it (five seconds under Wine). Throws
// EClipboardException when the clipboard cannot be opened at the first try (it is then
// untouched) and EOutOfResources when the text could not be stored after it was emptied.
void WriteClipboardText(HWND owner, std::wstring_view text);

// Holds the clipboard open; closing it in the destructor keeps it from staying locked for every
// other program when something throws.
class ClipboardLock {
 public:
  enum class Purpose { kRead, kWrite };

  // Throws EClipboardException with the system's reason when the clipboard stays taken: for a
  // read after a few tries a few milliseconds apart, for a write at the first one. A read first
  // asks the program that owns the clipboard, without holding it open, and fails when that does
  // not answer within about a second: the text it renders only when asked (delayed rendering,
  // as Office does) would be asked for with the clipboard open, and the system waits for it as
  // long as it hangs, while no other program can copy or paste.
  explicit ClipboardLock(HWND owner, Purpose purpose = Purpose::kRead);
  ~ClipboardLock();
  ClipboardLock(const ClipboardLock&) = delete;
  ClipboardLock& operator=(const ClipboardLock&) = delete;
};

}  // namespace tavelin::win32
