// Any bytes may arrive on the sync port: decoding must never crash or read out of bounds, and
// every well-formed text must survive the trip through the wire format unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sync/datagram.hpp"
#include "sync/error.hpp"
#include "sync/utf.hpp"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

bool IsWellFormed(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      return false;
    }
  }
  return true;
}

// Reads the bytes as UTF-16 units and mends lone surrogates, without the code under test.
std::u16string WellFormedText(const std::uint8_t* data, std::size_t size) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (IsHighSurrogate(units[i]) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(units[i]) || IsLowSurrogate(units[i])) {
      units[i] = u'?';
    }
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto datagram = tavelin::DecodeDatagram(bytes);
    if (datagram) Check(IsWellFormed(datagram->text));
  } catch (const tavelin::EConvertError&) {
  }
  Check(IsWellFormed(tavelin::Utf8ToUtf16(bytes)));

  if (size >= 4) {
    std::uint32_t id = 0;
    std::memcpy(&id, data, sizeof id);
    const std::u16string text = WellFormedText(data + 4, size - 4);
    const auto decoded = tavelin::DecodeDatagram(tavelin::EncodeDatagram(id, text));
    Check(decoded.has_value());
    Check(decoded->id == static_cast<std::int64_t>(id));
    Check(decoded->text == text);
  }
  return 0;
}
