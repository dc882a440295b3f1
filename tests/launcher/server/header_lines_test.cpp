// The watch for header lines longer than the parser can hold.
#include <gtest/gtest.h>

#include <string>

#include "server/header_lines.hpp"

namespace {

using server::kLongestHeaderLine;

using server::LongLine;

LongLine scanWhole(const std::string& bytes) {
  server::HeaderLineScan scan;
  return server::findOverlongLine(scan, bytes);
}

// The same bytes arriving `step` at a time, the way reads deliver them.
LongLine scanInSteps(const std::string& bytes, std::size_t step) {
  server::HeaderLineScan scan;
  for (std::size_t end = step;; end += step) {
    LongLine found = server::findOverlongLine(scan, std::string_view(bytes).substr(0, std::min(end, bytes.size())));
    if (found != LongLine::none || end >= bytes.size()) return found;
  }
}

TEST(HeaderLinesTest, FindsALineLongerThanAFieldWhereverItStands) {
  const std::string start = "GET / HTTP/1.1\r\n";
  const std::string longest = "A: " + std::string(kLongestHeaderLine - 4, 'a') + "\r\n";  // the limit, line end included
  const std::string tooLong = "A: " + std::string(kLongestHeaderLine - 3, 'a') + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    LongLine found;
  };
  const Case cases[] = {
      {"short header", start + "Host: x\r\n\r\n", LongLine::none},
      {"longest allowed line", start + longest + "\r\n", LongLine::none},
      {"one byte more", start + tooLong + "\r\n", LongLine::field},
      {"long line after many short", start + std::string(5000, 'b') + "\r\n" + tooLong, LongLine::field},
      {"unfinished long last line", start + "B: " + std::string(kLongestHeaderLine, 'b'), LongLine::field},
      {"long line in the body", start + "Content-Length: 70000\r\n\r\n" + std::string(70000, 'c'), LongLine::none},
      {"long target", "GET /" + std::string(kLongestHeaderLine, 't') + " HTTP/1.1\r\n\r\n", LongLine::requestLine},
      {"long target still arriving", "GET /" + std::string(kLongestHeaderLine, 't'), LongLine::requestLine},
      {"many lines, none long", start + [] {
         std::string lines;
         while (lines.size() < 300000) lines += "C: " + std::string(1000, 'c') + "\r\n";
         return lines;
       }(),
       LongLine::none},
      {"bare line feeds", start + "D: d\n" + std::string(kLongestHeaderLine + 1, 'd') + "\n", LongLine::field},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scanWhole(c.bytes), c.found);
    for (std::size_t step : {1u, 7u, 4096u, 16384u}) {
      if (step == 1 && c.bytes.size() > 100000) continue;
      EXPECT_EQ(scanInSteps(c.bytes, step), c.found) << "step " << step;
    }
  }
}

// Each byte is looked at once however the header arrives: the scan keeps its
// place rather than starting again from the first line.
TEST(HeaderLinesTest, KeepsItsPlaceBetweenReads) {
  std::string bytes = "GET / HTTP/1.1\r\n";
  while (bytes.size() < 200000) bytes += "E: " + std::string(500, 'e') + "\r\n";
  server::HeaderLineScan scan;
  EXPECT_EQ(server::findOverlongLine(scan, bytes), LongLine::none);
  EXPECT_EQ(scan.scanned, bytes.size());
  std::size_t lineStart = scan.lineStart;
  bytes += "F: f";
  EXPECT_EQ(server::findOverlongLine(scan, bytes), LongLine::none);
  EXPECT_EQ(scan.lineStart, lineStart);
  EXPECT_EQ(scan.scanned, bytes.size());
}

// The parser takes whole lines from the front as they arrive; what it leaves
// is still watched, and a long line there is a field, not the target.
TEST(HeaderLinesTest, FollowsTheBytesLeftAfterTheParserTookSome) {
  std::string bytes = "GET / HTTP/1.1\r\nHost: x\r\nRange: bytes=" + std::string(kLongestHeaderLine, '1');
  server::HeaderLineScan scan;
  std::string_view all(bytes);
  EXPECT_EQ(server::findOverlongLine(scan, all.substr(0, 40000)), LongLine::none);
  server::forgetConsumed(scan, 25);  // the request line and Host
  EXPECT_EQ(server::findOverlongLine(scan, all.substr(25, 50000)), LongLine::none);
  EXPECT_EQ(server::findOverlongLine(scan, all.substr(25)), LongLine::field);

  server::HeaderLineScan fresh;
  EXPECT_EQ(server::findOverlongLine(fresh, "GET /" + std::string(kLongestHeaderLine, 't')), LongLine::requestLine);
}

}  // namespace
