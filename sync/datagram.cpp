#include "sync/datagram.hpp"

#include <limits>

#include "sync/error.hpp"
#include "sync/utf.hpp"

namespace tavelin {

void CheckTextFits(std::size_t size) {
  if (size > kMaxTextSize) throw EPackageTooBig(kPackageTooBigText);
}

void CheckReceivable(std::string_view payload) {
  if (payload.size() > kMaxDatagramSize) throw EPackageTooBig(kPackageTooBigText);
}

std::string EncodeDatagram(std::uint32_t id, std::u16string_view text) {
  std::string payload = std::to_string(id);
  payload += ':';
  payload += Utf16ToUtf8(text);
  return payload;
}

// Senders write plain decimal digits only. Accepted beyond that: one leading '+' or '-' and
// leading zeros, since the field is a signed decimal integer. Not accepted: blanks, hexadecimal
// prefixes, anything after the digits; no sender writes them, so there is no reason to widen
// what a datagram may look like. Empty and out-of-range IDs fail as well.
std::int64_t ParseMessageId(std::u16string_view text) {
  auto fail = [text]() -> std::int64_t {
    throw EConvertError("'" + Utf16ToUtf8(text) + "' ist kein gültiger Integerwert");
  };
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i == text.size()) return fail();
  // Accumulate as a negative number: its range reaches one further than the positive one.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < u'0' || unit > u'9') return fail();
    const int digit = unit - u'0';
    if (value < (kMin + digit) / 10) return fail();
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return fail();
    value = -value;
  }
  return value;
}

std::optional<ClipboardDatagram> DecodeDatagram(std::string_view payload) {
  // Repairing UTF-8 never swallows an ASCII byte, so the first colon byte is the first colon
  // of the decoded text: split first, convert the two halves on their own.
  const std::size_t colon = payload.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return ClipboardDatagram{ParseMessageId(Utf8ToUtf16(payload.substr(0, colon))),
                           Utf8ToUtf16(payload.substr(colon + 1))};
}

}  // namespace tavelin
