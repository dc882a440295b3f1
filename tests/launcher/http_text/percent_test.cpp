// Percent-decoding and the three encodings.
#include <gtest/gtest.h>

#include "http_text/percent.hpp"

namespace {

// One text with its expected result from each decoder; nullopt means the decoder refuses it.
struct DecodeCase {
  std::string text;
  std::optional<std::string> path;  // percentDecode
  std::optional<std::string> form;  // formDecode
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, PlusIsASpaceInFormsOnly) {
  EXPECT_EQ(http_text::percentDecode(GetParam().text), GetParam().path) << GetParam().text;
  EXPECT_EQ(http_text::formDecode(GetParam().text), GetParam().form) << GetParam().text;
}

// An encoded plus stays a plus in both decoders, so "a+b%2B" as a form is "a b+". A percent sign
// needs two hex digits after it: "%%41" is refused rather than read as "%A". The zero byte is
// built by count, because a literal would end at it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    testing::Values(DecodeCase{"", "", ""}, DecodeCase{"%41%2f%2F%c3%A4+", "A//\xC3\xA4+", "A//\xC3\xA4 "},
                    DecodeCase{"a+b%2B", "a+b+", "a b+"}, DecodeCase{"%00", std::string(1, '\0'), std::string(1, '\0')},
                    DecodeCase{"%", std::nullopt, std::nullopt}, DecodeCase{"%4", std::nullopt, std::nullopt},
                    DecodeCase{"x%4", std::nullopt, std::nullopt}, DecodeCase{"%g1", std::nullopt, std::nullopt},
                    DecodeCase{"%1g", std::nullopt, std::nullopt}, DecodeCase{"%%41", std::nullopt, std::nullopt}));

struct PieceCase {
  std::string piece;
  std::optional<std::pair<std::string, std::string>> field;  // name and value
};

class FormDecodePieceTest : public testing::TestWithParam<PieceCase> {};

TEST_P(FormDecodePieceTest, SplitsAtTheFirstEqualsAndDecodesBothSides) {
  const std::string& piece = GetParam().piece;
  // Decoding does not lengthen a piece, so a buffer of the piece's own size is enough.
  std::string out(piece.size(), '\0');
  std::optional<http_text::FormPiece> sizes = http_text::formDecodePiece(piece, out.data());
  std::optional<std::pair<std::string, std::string>> field;
  // Name and value lie back to back in the buffer without the equals sign. For "a%3Db=c" it starts
  // with "a=bc", and the sizes 3 and 1 cut that into "a=b" and "c".
  if (sizes) field.emplace(out.substr(0, sizes->nameSize), out.substr(sizes->nameSize, sizes->valueSize));
  EXPECT_EQ(field, GetParam().field) << piece;
}

// The split comes before the decoding, so "%3D" does not separate name from value. A raw semicolon
// is refused on either side, while "%3B" is accepted. An empty piece is a field with an empty name
// and value, not an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormDecodePieceTest,
    testing::Values(PieceCase{"", std::pair{"", ""}}, PieceCase{"a", std::pair{"a", ""}},
                    PieceCase{"=", std::pair{"", ""}}, PieceCase{"a=", std::pair{"a", ""}},
                    PieceCase{"=b", std::pair{"", "b"}}, PieceCase{"a=b=c", std::pair{"a", "b=c"}},
                    PieceCase{"a%3Db=c", std::pair{"a=b", "c"}}, PieceCase{"+%2B=+%2b", std::pair{" +", " +"}},
                    PieceCase{"%41%42=%00", std::pair{"AB", std::string(1, '\0')}},
                    PieceCase{"x=%3B", std::pair{"x", ";"}}, PieceCase{"x=;", std::nullopt},
                    PieceCase{";=1", std::nullopt}, PieceCase{"a;b", std::nullopt}, PieceCase{"%", std::nullopt},
                    PieceCase{"a=%4", std::nullopt}, PieceCase{"a%=1", std::nullopt}, PieceCase{"a=%g0", std::nullopt},
                    PieceCase{"a=1%", std::nullopt}, PieceCase{"a=%%41", std::nullopt}));

// The path encoder escapes "%" and "?", the form encoder writes a space as "+", and
// escapeTargetBytes leaves "%41", "?" and "#" alone, so an existing escape is not encoded twice.
TEST(EncodeTest, EachEncodingKeepsItsOwnSet) {
  EXPECT_EQ(http_text::percentEncodePath("/a b/%?#\xC3\xA4/-_.~$&+,:;=@"), "/a%20b/%25%3F%23%C3%A4/-_.~$&+,:;=@");
  std::string form;
  http_text::appendFormEncoded(form, "J\xC3\xB6rg M-_.~/&=+%");
  EXPECT_EQ(form, "J%C3%B6rg+M-_.~%2F%26%3D%2B%25");
  EXPECT_EQ(http_text::escapeTargetBytes("/a b/%41?x=\"<>\\^`{|}\x7F\x01\xC3\xA4#"),
            "/a%20b/%41?x=%22%3C%3E%5C%5E%60%7B%7C%7D%7F%01%C3%A4#");
}

TEST(EncodeTest, DecodingUndoesEveryEncoding) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(http_text::percentDecode(http_text::percentEncodePath(all)), all);
  std::string form;
  http_text::appendFormEncoded(form, all);
  EXPECT_EQ(http_text::formDecode(form), all);
  // The size must be exact, as a caller can use it to allocate the buffer that writeFormEncoded
  // fills.
  EXPECT_EQ(http_text::formEncodedSize(all), form.size());
  std::string written(form.size(), '\0');
  // The returned pointer is one past the last byte written, so this also shows that the buffer was
  // filled exactly.
  EXPECT_EQ(http_text::writeFormEncoded(written.data(), all), written.data() + written.size());
  EXPECT_EQ(written, form);
}

}  // namespace
