/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, including how malformed input is
 * repaired. Decoding is driven by a table of byte strings and expected code units, while encoding
 * is compared with literal bytes. A final round trip feeds the encoder's output to the decoder, so
 * it relies on both and can't tell which one broke; the one-way tests narrow that down.
 */
#include "sync/utf.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavelin {
namespace {

struct Utf8Case {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  // Input with an embedded NUL needs an explicit length, because construction from a plain literal
  // stops at the first NUL.
  std::string bytes;
  std::u16string expected;
};

class Utf8ToUtf16Test : public testing::TestWithParam<Utf8Case> {};

// A truncated but so far valid prefix yields one U+FFFD: E2 82 before 'z' gives one. E0 80 AF
// gives three, since 80 can't follow E0 and each byte then fails alone.
TEST_P(Utf8ToUtf16Test, DecodesAndRepairsByMaximalSubparts) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().bytes), GetParam().expected);
}

// Repair cases follow the Unicode Standard's examples for U+FFFD substitution.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16Test,
    testing::Values(Utf8Case{"Empty", "", u""}, Utf8Case{"Ascii", "a:b", u"a:b"},
                    Utf8Case{"CrLf", "x\r\ny", u"x\r\ny"},
                    Utf8Case{"Umlauts", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", u"äöüß"},
                    Utf8Case{"ThreeByte", "\xE2\x82\xAC", u"€"},
                    Utf8Case{"FourByteBecomesSurrogatePair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                    Utf8Case{"HighestCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                    Utf8Case{"NulKept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                    Utf8Case{"LoneContinuation", "a\x80z", u"a\uFFFDz"},
                    Utf8Case{"InvalidLeadBytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"OverlongSlash", "\xC0\xAF", u"\uFFFD\uFFFD"},
                    Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"AboveMaximum", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"TruncatedThreeByteIsOneReplacement", "\xE2\x82z", u"\uFFFDz"},
                    Utf8Case{"TruncatedFourByteAtEnd", "ok\xF0\x9F\x98", u"ok\uFFFD"},
                    Utf8Case{"TruncatedThenValid", "\xF0\x9F\xC3\xA4", u"\uFFFDä"},
                    // The Standard's own example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
                    Utf8Case{"StandardExample",
                             "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                             u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Utf16ToUtf8Test, EncodesToTheByte) {
  EXPECT_EQ(Utf16ToUtf8(u""), "");
  EXPECT_EQ(Utf16ToUtf8(u"a\r\nb"), "a\r\nb");
  EXPECT_EQ(Utf16ToUtf8(u"ä€"), "\xC3\xA4\xE2\x82\xAC");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // These values sit on both sides of each length change: 7F takes one byte, 80 and 7FF two, 800
  // and FFFF three.
  EXPECT_EQ(Utf16ToUtf8(u"\u007F\u0080\u07FF\u0800\uFFFF"),
            "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
}

TEST(Utf16ToUtf8Test, LoneSurrogatesBecomeReplacementCharacters) {
  const std::u16string loneHigh{u'a', char16_t{0xD83D}, u'b'};
  const std::u16string loneLow{char16_t{0xDE00}};
  const std::u16string highAtEnd{char16_t{0xD83D}};
  const std::u16string reversedPair{char16_t{0xDE00}, char16_t{0xD83D}};
  // The expected literal is split before "b", which would otherwise be read as another hex digit
  // of \xBD.
  EXPECT_EQ(Utf16ToUtf8(loneHigh),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Utf16ToUtf8(loneLow), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(highAtEnd), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(reversedPair), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UtfRoundTripTest, EveryScalarValueRoundTrips) {
  std::u16string all;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    // Lone surrogates encode as U+FFFD, so including them would make the final comparison fail.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all.push_back(static_cast<char16_t>(cp));
    } else {
      // For U+1F600 the offset is 0xF600: the top bits, 0x3D, give D83D and the low ten, 0x200,
      // give DE00. The high unit must be pushed first.
      all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(all)), all);
}

}  // namespace
}  // namespace tavelin
