#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelin {

// Every instance receives into a buffer of this size and drops a longer datagram whole, so a
// longer one reaches nobody. A datagram holds at least the ID's digit, the colon and one byte
// per UTF-16 code unit of the text.
inline constexpr std::size_t kMaxDatagramSize = 8192;

// Throws EPackageTooBig when a text of `length` UTF-16 code units cannot fit one datagram;
// for checking a text's size before it is copied or converted.
void CheckFitsOneDatagram(std::size_t length);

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
