#include "header_lines.hpp"

namespace server {
namespace {

LongLine kindOf(const HeaderLineScan& scan) {
  return scan.pastRequestLine ? LongLine::field : LongLine::requestLine;
}

}  // namespace

LongLine findOverlongLine(HeaderLineScan& scan, std::string_view header) {
  // No line can be too long yet; most headers end here unscanned.
  if (header.size() <= kLongestHeaderLine) return LongLine::none;
  while (!scan.ended && scan.scanned < header.size()) {
    std::size_t end = header.find('\n', scan.scanned);
    if (end == std::string_view::npos) {
      scan.scanned = header.size();
      break;
    }
    if (end - scan.lineStart > kLongestHeaderLine) return kindOf(scan);
    // A line of nothing but its line end closes the header.
    scan.ended = end - scan.lineStart <= 1 && scan.pastRequestLine;
    scan.pastRequestLine = true;
    scan.lineStart = end + 1;
    scan.scanned = end + 1;
  }
  if (scan.ended || header.size() - scan.lineStart <= kLongestHeaderLine) return LongLine::none;
  return kindOf(scan);
}

void forgetConsumed(HeaderLineScan& scan, std::size_t bytes) {
  if (bytes == 0) return;
  scan.pastRequestLine = true;
  scan.lineStart = scan.lineStart > bytes ? scan.lineStart - bytes : 0;
  scan.scanned = scan.scanned > bytes ? scan.scanned - bytes : 0;
}

}  // namespace server
