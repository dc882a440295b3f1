#pragma once
// The "Range" header (RFC 9110, section 14): which parts of a file a reply carries,
// and the exact form of a multipart/byteranges body.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace files {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

struct RangeRequest {
  enum Kind {
    whole,      // send the whole file with 200
    parts,      // send `ranges` with 206
    malformed,  // 416 "invalid range"
    noOverlap,  // 416 "invalid range: failed to overlap", "Content-Range: bytes */size"
  } kind = whole;
  std::vector<ByteRange> ranges;  // in the order asked, overlaps kept
};

// Reads a "Range" value for a file of `size` bytes: ranges past the end are
// dropped, lasts past the end cut, and asking for more bytes in all than the file
// has (or anything of an empty file) means the whole file.
RangeRequest readRangeHeader(std::string_view value, std::uint64_t size);

// "bytes first-last/size"
std::string contentRange(const ByteRange& range, std::uint64_t size);

// One part of a multipart/byteranges body: its header text, then `range`'s bytes.
struct MultipartPiece {
  std::string head;
  ByteRange range;
};

// The parts in order and the closing text; the body is every head followed by its
// bytes, then `tail`.
struct MultipartBody {
  std::vector<MultipartPiece> pieces;
  std::string tail;
  std::uint64_t length = 0;  // of the whole body
};
MultipartBody multipartBody(const std::vector<ByteRange>& ranges, std::uint64_t size,
                            std::string_view contentType, std::string_view boundary);

// 60 lower-case hexadecimal digits of 30 random bytes.
std::string boundaryFromBytes(const unsigned char (&random)[30]);

}  // namespace files
