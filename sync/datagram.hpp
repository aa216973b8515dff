#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelin {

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
