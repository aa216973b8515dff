#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavelin::win32 {

// The clipboard operations the sync rules need. `owner` is the window that opens the clipboard.

// CF_TEXT is offered. Does not open the clipboard, so it never fails nor keeps other viewers
// waiting.
bool ClipboardTextAvailable();

struct WideClipboardText {
  std::wstring text;
  bool secret = false;  // marked so (see secret_marks.hpp)

  friend bool operator==(const WideClipboardText&, const WideClipboardText&) = default;
};

// CF_UNICODETEXT up to its first NUL, and whether the contents are marked secret, read in the
// same opening of the clipboard. Throws EClipboardException when the clipboard cannot be opened,
// its owner hangs or CF_UNICODETEXT cannot be had, and EPackageTooBig when an unmarked text cannot
// fit one datagram, before it is copied. A secret is never measured: it is remembered, not sent.
WideClipboardText ReadClipboardText(HWND owner);

// A secret mark on the clipboard, with the text when it could be had.
struct WideSecretMark {
  std::optional<std::wstring> text;

  friend bool operator==(const WideSecretMark&, const WideSecretMark&) = default;
};

// The mark with the whole text when the contents are marked secret, nullopt otherwise. Opens the
// clipboard only when one of the marks' formats is offered. When that opening or the text fails
// (its owner hangs, say), the contents may well be a password that a clipboard manager is taking
// over: the mark without its text. Never throws.
std::optional<WideSecretMark> ReadSecretClipboardText(HWND owner);

// CF_UNICODETEXT up to its first NUL, whole and unmeasured; nullopt when it cannot be had.
// Throws EClipboardException when the clipboard cannot be opened or its owner hangs.
std::optional<std::wstring> ReadWholeClipboardText(HWND owner);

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
