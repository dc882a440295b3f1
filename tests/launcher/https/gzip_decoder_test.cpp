// Decoding gzip bodies piece by piece.
#include <gtest/gtest.h>
#include <zlib.h>

#include "https/gzip_decoder.hpp"

namespace {

std::string gzip(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Feeds `raw` in pieces of `pieceSize` and collects the output in pieces of at
// most `limit`; nothing when the decoder calls the data corrupt.
std::optional<std::string> decodeAll(const std::string& raw, std::size_t pieceSize, std::size_t limit) {
  https::GzipDecoder decoder;
  std::string out;
  std::size_t offset = 0;
  for (int guard = 0; guard < 1'000'000; ++guard) {
    https::GzipDecoder::Step step = decoder.decode(limit);
    if (step.state == https::GzipDecoder::State::corrupt) return std::nullopt;
    if (step.state == https::GzipDecoder::State::output) {
      EXPECT_LE(step.bytes.size(), limit);
      out += step.bytes;
      continue;
    }
    if (offset >= raw.size()) return decoder.endsCleanly() ? std::optional(out) : std::nullopt;
    decoder.feed(std::string_view(raw).substr(offset, pieceSize));
    offset += pieceSize;
  }
  return std::nullopt;
}

std::string sampleText() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of the sample body\n";
  return text;
}

TEST(GzipDecoderTest, DecodesWhateverTheSplitOfInputAndOutput) {
  std::string text = sampleText();
  std::string raw = gzip(text);
  for (std::size_t pieceSize : {1u, 7u, 1000u, 65536u}) {
    for (std::size_t limit : {1u, 100u, 65536u}) {
      if (pieceSize == 1 && limit == 1) continue;  // slow and adds nothing
      EXPECT_EQ(decodeAll(raw, pieceSize, limit), text) << pieceSize << "/" << limit;
    }
  }
}

TEST(GzipDecoderTest, ConcatenatedMembersAreOneBody) {
  EXPECT_EQ(decodeAll(gzip("first,") + gzip("second"), 5, 64), "first,second");
}

TEST(GzipDecoderTest, EmptyBodyIsEmpty) { EXPECT_EQ(decodeAll("", 10, 10), ""); }

TEST(GzipDecoderTest, TruncatedOrCorruptBodiesFail) {
  std::string raw = gzip(sampleText());
  EXPECT_EQ(decodeAll(raw.substr(0, raw.size() - 4), 1000, 4096), std::nullopt);
  EXPECT_EQ(decodeAll(raw.substr(0, 10), 1000, 4096), std::nullopt);
  EXPECT_EQ(decodeAll("this is not gzip at all", 1000, 4096), std::nullopt);
  EXPECT_EQ(decodeAll(gzip("ok") + "garbage", 1000, 4096), std::nullopt);
}

TEST(GzipDecoderTest, ABombComesOutInBoundedPieces) {
  std::string raw = gzip(std::string(50 * 1024 * 1024, 'a'));
  https::GzipDecoder decoder;
  decoder.feed(raw);
  std::size_t total = 0;
  for (int i = 0; i < 100000; ++i) {
    https::GzipDecoder::Step step = decoder.decode(64 * 1024);
    if (step.state != https::GzipDecoder::State::output) break;
    ASSERT_LE(step.bytes.size(), 64u * 1024u);
    total += step.bytes.size();
  }
  EXPECT_EQ(total, 50u * 1024u * 1024u);
}

}  // namespace
