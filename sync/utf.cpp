#include "sync/utf.hpp"

#include <cstdint>

namespace tavelin {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

char16_t* PutUtf16(char16_t* out, char32_t cp) {
  if (cp < 0x10000) {
    *out++ = static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
  return out;
}

char* PutUtf8(char* out, char32_t cp) {
  auto put = [&out](char32_t byte) { *out++ = static_cast<char>(byte); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  // Never more UTF-16 units than UTF-8 bytes: write into a buffer of that size, then cut.
  std::u16string out(utf8.size(), u'\0');
  char16_t* const begin = out.data();
  char16_t* put = begin;
  const std::size_t size = utf8.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    if (lead < 0x80) {
      *put++ = lead;
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, after the Standard's table of
    // well-formed sequences; the narrower second-byte ranges exclude overlong forms,
    // surrogates and code points above U+10FFFF.
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0Fu;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07u;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      *put++ = kReplacement;
      ++i;
      continue;
    }
    std::size_t taken = 1;
    while (taken < length && i + taken < size) {
      const auto byte = static_cast<std::uint8_t>(utf8[i + taken]);
      const bool fits = taken == 1 ? (byte >= low && byte <= high) : IsContinuation(byte);
      if (!fits) break;
      cp = (cp << 6) | (byte & 0x3Fu);
      ++taken;
    }
    // A broken sequence costs one replacement for the maximal subpart read so far.
    put = taken == length ? PutUtf16(put, cp) : PutUtf16(put, kReplacement);
    i += taken;
  }
  out.resize(static_cast<std::size_t>(put - begin));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  // At most three bytes per UTF-16 unit (a surrogate pair gives four bytes for two units).
  std::string out(utf16.size() * 3, '\0');
  char* const begin = out.data();
  char* put = begin;
  const std::size_t size = utf16.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char16_t unit = utf16[i];
    if (unit < 0x80) {
      *put++ = static_cast<char>(unit);
    } else if (unit < 0xD800 || unit > 0xDFFF) {
      put = PutUtf8(put, unit);
    } else if (unit <= 0xDBFF && i + 1 < size && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      put = PutUtf8(
          put, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[i + 1]} - 0xDC00));
      ++i;
    } else {
      put = PutUtf8(put, kReplacement);
    }
  }
  out.resize(static_cast<std::size_t>(put - begin));
  return out;
}

}  // namespace tavelin
