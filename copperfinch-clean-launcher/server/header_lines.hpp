#pragma once
// Watches the lines of a request header as its bytes arrive, for one longer
// than the parser can hold: it keeps a line in at most 65,535 bytes with its
// line end and throws beyond that, so such a line is refused before parsing.
#include <cstddef>
#include <string_view>

namespace server {

inline constexpr std::size_t kLongestHeaderLine = 65533;

// Where the scan of one request header stands; a new request starts afresh.
struct HeaderLineScan {
  std::size_t scanned = 0;        // bytes already looked at
  std::size_t lineStart = 0;      // where the line being read began
  bool pastRequestLine = false;   // the first line has ended
  bool ended = false;             // the blank line was seen: the rest is body
};

enum class LongLine {
  none,
  requestLine,  // the target is longer than we take (414)
  field,        // a header field is (431)
};

// Looks at the bytes of `header` (the request from its first byte, as far as it
// has arrived, longer each call) past those seen before, for a line longer than
// kLongestHeaderLine, the unfinished last one included.
LongLine findOverlongLine(HeaderLineScan& scan, std::string_view header);

// The parser has taken the first `bytes` (whole lines: the request line and the
// fields it could read) from the front of the header; the scan's places move
// with what remains.
void forgetConsumed(HeaderLineScan& scan, std::size_t bytes);

}  // namespace server
