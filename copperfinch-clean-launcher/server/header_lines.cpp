#include "header_lines.hpp"

namespace server {
namespace {

LongLine kindAt(std::size_t lineStart) { return lineStart == 0 ? LongLine::requestLine : LongLine::field; }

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
    if (end - scan.lineStart > kLongestHeaderLine) return kindAt(scan.lineStart);
    // A line of nothing but its line end closes the header.
    scan.ended = end - scan.lineStart <= 1 && scan.lineStart > 0;
    scan.lineStart = end + 1;
    scan.scanned = end + 1;
  }
  if (scan.ended || header.size() - scan.lineStart <= kLongestHeaderLine) return LongLine::none;
  return kindAt(scan.lineStart);
}

}  // namespace server
