/*
 * Checks the datagram format from both sides: a decimal ID, a colon, then the text in UTF-8.
 * Encoding is compared byte for byte, while decoding runs through a table in which each row's
 * outcome selects the expected result: an empty optional, an EConvertError, or an ID with its
 * text. Separate tests cover the error message and a round trip through both functions.
 */
#include "sync/datagram.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "sync/error.hpp"

namespace tavelin {
namespace {

TEST(EncodeDatagramTest, ExampleBytes) {
  EXPECT_EQ(EncodeDatagram(123, u"a:b"), "\x31\x32\x33\x3A\x61\x3A\x62");
}

TEST(EncodeDatagramTest, IdsAndTextsToTheByte) {
  EXPECT_EQ(EncodeDatagram(0, u""), "0:");
  // The ID must print as unsigned: read as a signed 32-bit number, 4294967295 would come out as
  // -1.
  EXPECT_EQ(EncodeDatagram(4294967295u, u"x"), "4294967295:x");
  // The expected literal is split before "e" because a hex escape takes in every hex digit that
  // follows, so \x9F and "e" would merge. The emoji, a surrogate pair in UTF-16, must become one
  // four-byte sequence.
  EXPECT_EQ(EncodeDatagram(7, u"Grüße\r\n\U0001F600"),
            "7:Gr\xC3\xBC\xC3\x9F"
            "e\r\n\xF0\x9F\x98\x80");
}

enum class Outcome { kNoSeparator, kInvalidId, kDecoded };

struct DecodeCase {
  // Rows that expect a failure leave out the ID and text, which are compared only for kDecoded.
  DecodeCase(const char* n, std::string p, Outcome o, std::int64_t i = 0, std::u16string t = {})
      : name(n), payload(std::move(p)), outcome(o), id(i), text(std::move(t)) {}

  // Becomes part of the generated test's name, so it must be unique in the table and hold no
  // blanks or punctuation.
  const char* name;
  std::string payload;
  Outcome outcome;
  std::int64_t id;
  std::u16string text;
};

class DecodeDatagramTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeDatagramTest, Outcome) {
  const DecodeCase& c = GetParam();
  switch (c.outcome) {
    case Outcome::kNoSeparator:
      EXPECT_EQ(DecodeDatagram(c.payload), std::nullopt);
      break;
    case Outcome::kInvalidId:
      EXPECT_THROW(DecodeDatagram(c.payload), EConvertError);
      break;
    case Outcome::kDecoded:
      EXPECT_EQ(DecodeDatagram(c.payload), (ClipboardDatagram{c.id, c.text}));
      break;
  }
}

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// The first colon ends the ID and later ones belong to the text: "5:::a::" gives 5 and "::a::". A
// missing colon yields no datagram, but an empty ID before a colon is an error. Broken UTF-8 is
// repaired in the text only, where the cut-off pair E2 82 becomes a single U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeDatagramTest,
    testing::Values(
        DecodeCase{"Example", "123:a:b", Outcome::kDecoded, 123, u"a:b"},
        DecodeCase{"Empty", "", Outcome::kNoSeparator},
        DecodeCase{"NoColon", "12345", Outcome::kNoSeparator},
        DecodeCase{"LeadingColon", ":text", Outcome::kInvalidId},
        DecodeCase{"LetterInId", "12a:x", Outcome::kInvalidId},
        DecodeCase{"TwentyDigits", "12345678901234567890:x", Outcome::kInvalidId},
        DecodeCase{"EmptyText", "7:", Outcome::kDecoded, 7, u""},
        DecodeCase{"SeveralColons", "5:::a::", Outcome::kDecoded, 5, u"::a::"},
        DecodeCase{"LargestSenderId", "4294967295:x", Outcome::kDecoded, 4294967295, u"x"},
        DecodeCase{"Int64Max", "9223372036854775807:", Outcome::kDecoded, kMax, u""},
        DecodeCase{"Int64MaxPlusOne", "9223372036854775808:", Outcome::kInvalidId},
        DecodeCase{"Int64Min", "-9223372036854775808:", Outcome::kDecoded, kMin, u""},
        DecodeCase{"Int64MinMinusOne", "-9223372036854775809:", Outcome::kInvalidId},
        DecodeCase{"PlusSign", "+42:x", Outcome::kDecoded, 42, u"x"},
        DecodeCase{"LeadingZeros", "007:x", Outcome::kDecoded, 7, u"x"},
        DecodeCase{"SignOnly", "-:x", Outcome::kInvalidId},
        DecodeCase{"LeadingBlank", " 7:x", Outcome::kInvalidId},
        DecodeCase{"TrailingBlank", "7 :x", Outcome::kInvalidId},
        DecodeCase{"HexPrefix", "0x1F:x", Outcome::kInvalidId},
        DecodeCase{"FullwidthDigit", "\xEF\xBC\x91:x", Outcome::kInvalidId},
        DecodeCase{"CrLf", "9:line 1\r\nline 2\r\n", Outcome::kDecoded, 9, u"line 1\r\nline 2\r\n"},
        DecodeCase{"FourByteCharacters", "1:\xF0\x9F\x98\x80\xF0\x9F\x91\x8D", Outcome::kDecoded, 1,
                   u"\U0001F600\U0001F44D"},
        DecodeCase{"InvalidUtf8Repaired",
                   "3:a\xFF"
                   "b\xC3",
                   Outcome::kDecoded, 3, u"a\uFFFDb\uFFFD"},
        DecodeCase{"InvalidUtf8InId", "1\xFF:x", Outcome::kInvalidId},
        // A truncated sequence swallows no colon: the first colon still ends the ID.
        DecodeCase{"TruncatedBeforeColon", "8\xE2\x82:x", Outcome::kInvalidId},
        DecodeCase{"TruncatedAfterColon", "8:\xE2\x82:x", Outcome::kDecoded, 8, u"\uFFFD:x"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DecodeDatagramTest, InvalidIdNamesTheIdText) {
  try {
    DecodeDatagram("12a:x");
    // Without this, the test would pass when nothing is thrown.
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12a' ist kein gültiger Integerwert");
  }
}

TEST(DecodeDatagramTest, DecodesWhatWasEncoded) {
  const std::u16string text = u"Zwischenablage: äöü €\r\n\U0001F600 ::";
  // 4000000000 lies above the signed 32-bit maximum of 2147483647, so narrowing the ID to that
  // type would show up here.
  const auto decoded = DecodeDatagram(EncodeDatagram(4000000000u, text));
  // Stops the test before an empty optional is dereferenced below.
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->id, 4000000000);
  EXPECT_EQ(decoded->text, text);
}

}  // namespace
}  // namespace tavelin
