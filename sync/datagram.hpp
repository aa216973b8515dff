#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelin {

// What the wire can carry: every instance receives into a buffer of this size and drops a
// longer datagram whole, so a longer one reaches nobody.
inline constexpr std::size_t kMaxDatagramSize = 8192;

// The longest text that may fit one datagram, beside at least the ID's digit and the colon: in
// UTF-8 bytes, and so in UTF-16 code units too (each takes at least one byte). Every layer that
// refuses a text before reading it in full or converting it asks this.
inline constexpr std::size_t kMaxTextSize = kMaxDatagramSize - 2;

// Throws EPackageTooBig when a text of `size` (as above) cannot fit one datagram.
void CheckTextFits(std::size_t size);

// Throws EPackageTooBig when no instance could receive the payload.
void CheckReceivable(std::string_view payload);

// The one message instances exchange: "<ID>:<text>" as UTF-8, no header, no terminator.
struct ClipboardDatagram {
  std::int64_t id = 0;
  std::u16string text;

  friend bool operator==(const ClipboardDatagram&, const ClipboardDatagram&) = default;
};

// Payload bytes for a sender's tick-count ID and a clipboard text.
std::string EncodeDatagram(std::uint32_t id, std::u16string_view text);

// std::nullopt when the payload has no colon (such datagrams are ignored quietly).
// Throws EConvertError when the text before the first colon is not a valid ID.
std::optional<ClipboardDatagram> DecodeDatagram(std::string_view payload);

// The ID conversion on its own; throws EConvertError.
std::int64_t ParseMessageId(std::u16string_view text);

}  // namespace tavelin
