/*
 * Checks how a Range header is turned into byte ranges for a file of known size, and how the
 * multipart reply, its boundary and the Content-Range value are laid out. A header ends in one of
 * four kinds: parts to send, the whole file, no overlap with the file, or malformed. The ranges
 * that come out are start and length, while the header and Content-Range name first and last byte.
 */
#include "files/byte_ranges.hpp"

#include <gtest/gtest.h>

namespace {

using files::ByteRange;
using files::RangeRequest;

// The ranges are start and length, so "bytes=90-200" on 100 bytes is {90, 10}: the end is cut to
// the file before the length is taken.
struct RangeCase {
  const char* header;
  std::uint64_t size;
  RangeRequest::Kind kind;
  std::vector<ByteRange> ranges;
};

class ReadRangeHeaderTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ReadRangeHeaderTest, Reads) {
  const RangeCase& c = GetParam();
  RangeRequest r = files::readRangeHeader(c.header, c.size);
  EXPECT_EQ(r.kind, c.kind) << c.header << " size " << c.size;
  EXPECT_EQ(r.ranges, c.ranges) << c.header << " size " << c.size;
}

// Ranges whose lengths add up to more than the file fall back to the whole file: 0-60 and 40-99
// are 61 + 60 = 121 bytes of 100. Overlap alone does not do this, as 20-29,0-9,5-14 shows. One
// range past the end is dropped if another fits, but one bad element spoils the header even after
// such a range. On an empty file a range means the whole file.
INSTANTIATE_TEST_SUITE_P(
    Headers, ReadRangeHeaderTest,
    ::testing::Values(
        RangeCase{"bytes=0-0", 100, RangeRequest::parts, {{0, 1}}},
        RangeCase{"bytes=-5", 100, RangeRequest::parts, {{95, 5}}},
        RangeCase{"bytes=10-", 100, RangeRequest::parts, {{10, 90}}},
        RangeCase{"bytes=90-200", 100, RangeRequest::parts, {{90, 10}}},
        RangeCase{"bytes= 1 - 2 ,, 5-5 ", 100, RangeRequest::parts, {{1, 2}, {5, 1}}},
        RangeCase{"bytes=+3-+4", 100, RangeRequest::parts, {{3, 2}}},
        RangeCase{"bytes=20-29,0-9,5-14", 100, RangeRequest::parts, {{20, 10}, {0, 10}, {5, 10}}},
        RangeCase{"bytes=100-", 100, RangeRequest::noOverlap, {}},
        RangeCase{"bytes=100-,200-300", 100, RangeRequest::noOverlap, {}},
        RangeCase{"bytes=100-,0-0", 100, RangeRequest::parts, {{0, 1}}},
        RangeCase{"bytes=-0", 100, RangeRequest::noOverlap, {}},
        RangeCase{"bytes=0-", 0, RangeRequest::whole, {}},
        RangeCase{"bytes=0-0", 0, RangeRequest::whole, {}},
        RangeCase{"bytes=0-,0-", 100, RangeRequest::whole, {}},
        RangeCase{"bytes=0-60,40-99", 100, RangeRequest::whole, {}},
        RangeCase{"bytes=", 100, RangeRequest::whole, {}},
        RangeCase{"bytes=,", 100, RangeRequest::whole, {}},
        RangeCase{"bits=0-1", 100, RangeRequest::malformed, {}},
        RangeCase{"Bytes=0-1", 100, RangeRequest::malformed, {}},
        RangeCase{"bytes=5", 100, RangeRequest::malformed, {}},
        RangeCase{"bytes=5-4", 100, RangeRequest::malformed, {}},
        RangeCase{"bytes=-", 100, RangeRequest::malformed, {}},
        RangeCase{"bytes=--5", 100, RangeRequest::malformed, {}},
        RangeCase{"bytes=-5-", 100, RangeRequest::malformed, {}},
        RangeCase{"bytes=a-b", 100, RangeRequest::malformed, {}},
        RangeCase{"bytes=1-2,x", 100, RangeRequest::malformed, {}},
        RangeCase{"bytes=100-,x", 100, RangeRequest::malformed, {}},
        RangeCase{"bytes=0x1-2", 100, RangeRequest::malformed, {}},
        RangeCase{"bytes=99999999999999999999-", 100, RangeRequest::malformed, {}},
        RangeCase{"bytes=0-99999999999999999999", 100, RangeRequest::malformed, {}},
        RangeCase{"bytes=0-9223372036854775806", 100, RangeRequest::parts, {{0, 100}}}));

TEST(ReadRangeHeaderTest, SuffixCoveringTheFileIsOneWholeRange) {
  // A suffix longer than the file means the whole file, as one range of 206.
  RangeRequest r = files::readRangeHeader("bytes=-500", 100);
  EXPECT_EQ(r.kind, RangeRequest::parts);
  EXPECT_EQ(r.ranges, (std::vector<ByteRange>{{0, 100}}));
}

TEST(ReadRangeHeaderTest, ThousandsOfElementsAndHugeSumsStayBounded) {
  std::string header = "bytes=";
  // Each "0-" covers 2^62 bytes, so four of them wrap a 64-bit sum to 0, and so do all 5000. A
  // plain sum would look smaller than the file and give parts.
  for (int i = 0; i < 5000; ++i) header += "0-,";
  EXPECT_EQ(files::readRangeHeader(header, 1ull << 62).kind, RangeRequest::whole);
  std::string small = "bytes=";
  // These 5000 ranges of one byte add up to less than 10000, so they stay parts; the number of
  // ranges alone is no reason to refuse them.
  for (int i = 0; i < 5000; ++i) small += std::to_string(i) + "-" + std::to_string(i) + ",";
  RangeRequest r = files::readRangeHeader(small, 10000);
  ASSERT_EQ(r.kind, RangeRequest::parts);
  EXPECT_EQ(r.ranges.size(), 5000u);
}

TEST(MultipartBodyTest, ExactLayoutAndLength) {
  files::MultipartBody body = files::multipartBody({{0, 3}, {8, 2}}, 10, "text/plain; charset=utf-8", "b0");
  ASSERT_EQ(body.pieces.size(), 2u);
  EXPECT_EQ(body.pieces[0].head,
            "--b0\r\nContent-Range: bytes 0-2/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
  // Later heads start with the line break that ends the data before them; the first has none. The
  // length must count these breaks as well as the 3 and 2 data bytes.
  EXPECT_EQ(body.pieces[1].head,
            "\r\n--b0\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
  EXPECT_EQ(body.tail, "\r\n--b0--\r\n");
  EXPECT_EQ(body.length, body.pieces[0].head.size() + 3 + body.pieces[1].head.size() + 2 + body.tail.size());
}

TEST(BoundaryTest, SixtyLowerCaseHexDigits) {
  unsigned char bytes[30];
  // The cast wraps past 255: at i = 11 the value 259 becomes 3, which must be written "03" for the
  // length to reach 60.
  for (int i = 0; i < 30; ++i) bytes[i] = static_cast<unsigned char>(i * 9 + 0xA0);
  std::string boundary = files::boundaryFromBytes(bytes);
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(boundary.substr(0, 6), "a0a9b2");
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(files::contentRange({5, 1}, 10), "bytes 5-5/10");
  // Start plus length is exactly UINT64_MAX here, so the last byte, one less, must be worked out
  // without overflow.
  EXPECT_EQ(files::contentRange({1, UINT64_MAX - 1}, UINT64_MAX), "bytes 1-18446744073709551614/18446744073709551615");
}

}  // namespace
