// Conditional and range requests through the full route table, over real
// loopback connections, on a fixture with known modification times.
#include <gtest/gtest.h>

#include "served_root.hpp"

namespace {

using namespace files_test;

// The modification date expected for the fixture's files; the cases compare it with Last-Modified
// as an exact string.
const std::string kSame = "Sun, 06 Nov 1994 08:49:37 GMT";
// One second before kSame, the smallest step an HTTP date can show, so a comparison that is off by
// one second is caught.
const std::string kEarlier = "Sun, 06 Nov 1994 08:49:36 GMT";
// Later than kSame, which lets a listing asked for with kSame count as changed since then and come
// back with 200.
const std::string kDirectoryDate = "Tue, 29 Feb 2000 00:00:00 GMT";
// Each digit equals its own offset, so a body shows which bytes were sent: bytes=2-3 must give
// "23".
const std::string kTen = "0123456789";

fs::path buildFixture() {
  fs::path root = freshDirectory("conditional") / "web";
  writeFile(root / "index.html", "<!doctype html>\n", kFileTime);
  writeFile(root / "ten.txt", kTen, kFileTime);
  writeFile(root / "empty.txt", "", kFileTime);
  // Served as /wordmap.php. Its three bytes are the total in the expected "bytes 0-0/3".
  writeFile(root / "data" / "wordmap.json", "{}\n", kFileTime);
  writeFile(root / "list" / "a.txt", "a\n", kFileTime);
  // Has to come after a.txt is written, because creating a file in a directory updates the
  // directory's own modification time.
  setModified(root / "list", kDirectoryTime);
  return root;
}

// One request and what its reply must show. The headers are raw lines, each with its own line
// break at the end, and an empty string sends none. The name also becomes the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct Case {
  const char* name;
  const char* method;
  const char* target;
  std::string headers;
  int status;
  std::optional<std::string> body;  // checked when set
  std::vector<std::pair<std::string, std::string>> present;  // header and exact value
  std::vector<std::string> absent;
};

using ConditionalResponderTest = ServedSuite<::testing::TestWithParam<Case>, buildFixture>;

TEST_P(ConditionalResponderTest, Replies) {
  const Case& c = GetParam();
  Response r = fetch(port(), c.method, c.target, c.headers);
  EXPECT_EQ(r.status, c.status) << c.name;
  // The listing cases that expect 200 leave the body unset, as they are about status and headers;
  // an empty string, by contrast, demands an empty body.
  if (c.body) {
    EXPECT_EQ(r.body, *c.body) << c.name;
  }
  for (const auto& [name, value] : c.present) EXPECT_EQ(r.header(name), value) << c.name << ": " << name;
  for (const std::string& name : c.absent) EXPECT_FALSE(r.has(name)) << c.name << ": " << name;
}

// Ends the line itself, so two calls can be joined with + to send two headers in one request.
std::string h(const std::string& name, const std::string& value) { return name + ": " + value + "\r\n"; }

INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionalResponderTest,
    ::testing::Values(
        Case{"ims_equal", "GET", "/ten.txt", h("If-Modified-Since", kSame), 304, "",
             {{"last-modified", kSame}}, {"content-type", "content-length"}},
        Case{"ims_earlier", "GET", "/ten.txt", h("If-Modified-Since", kEarlier), 200, kTen,
             {{"content-length", "10"}, {"accept-ranges", "bytes"}}, {}},
        Case{"inm_tag_beats_ims", "GET", "/ten.txt", h("If-None-Match", "\"x\"") + h("If-Modified-Since", kSame),
             200, kTen, {}, {}},
        Case{"inm_star_get", "GET", "/ten.txt", h("If-None-Match", "*"), 304, "", {}, {"content-type"}},
        Case{"inm_star_post", "POST", "/ten.txt", h("If-None-Match", "*"), 412, "",
             {{"last-modified", kSame}, {"content-length", "0"}}, {"content-type"}},
        Case{"if_match_tag", "GET", "/ten.txt", h("If-Match", "\"abc\""), 412, "", {}, {}},
        Case{"ius_earlier", "GET", "/ten.txt", h("If-Unmodified-Since", kEarlier), 412, "", {}, {}},
        Case{"range_first_byte", "GET", "/ten.txt", h("Range", "bytes=0-0"), 206, "0",
             {{"content-range", "bytes 0-0/10"}, {"content-length", "1"}, {"accept-ranges", "bytes"},
              {"content-type", "text/plain; charset=utf-8"}},
             {}},
        Case{"range_suffix", "GET", "/ten.txt", h("Range", "bytes=-5"), 206, "56789",
             {{"content-range", "bytes 5-9/10"}}, {}},
        Case{"range_at_size", "GET", "/ten.txt", h("Range", "bytes=10-"), 416, "invalid range: failed to overlap\n",
             {{"content-range", "bytes */10"}, {"x-content-type-options", "nosniff"}},
             {"last-modified", "accept-ranges"}},
        Case{"range_on_empty_file", "GET", "/empty.txt", h("Range", "bytes=0-"), 200, "",
             {{"content-length", "0"}}, {"content-range"}},
        Case{"range_sum_over_size", "GET", "/ten.txt", h("Range", "bytes=0-,0-"), 200, kTen, {}, {"content-range"}},
        Case{"range_malformed", "GET", "/ten.txt", h("Range", "bytes=abc"), 416, "invalid range\n", {},
             {"last-modified", "content-range"}},
        Case{"if_range_tag", "GET", "/ten.txt", h("Range", "bytes=0-0") + h("If-Range", "\"x\""), 200, kTen, {},
             {"content-range"}},
        Case{"if_range_exact_date", "GET", "/ten.txt", h("Range", "bytes=2-3") + h("If-Range", kSame), 206, "23",
             {}, {}},
        Case{"if_range_other_date", "GET", "/ten.txt", h("Range", "bytes=2-3") + h("If-Range", kEarlier), 200,
             kTen, {}, {}},
        Case{"post_range_with_if_range_tag", "POST", "/ten.txt", h("Range", "bytes=2-3") + h("If-Range", "\"x\""),
             206, "23", {}, {}},
        Case{"head_range", "HEAD", "/ten.txt", h("Range", "bytes=0-0"), 206, "", {{"content-length", "1"}}, {}},
        Case{"listing_ims", "GET", "/list/", h("If-Modified-Since", kDirectoryDate), 304, "", {},
             {"content-type", "content-length", "last-modified"}},
        Case{"listing_inm_star", "GET", "/list/", h("If-None-Match", "*"), 200, std::nullopt,
             {{"content-type", "text/html; charset=utf-8"}, {"last-modified", kDirectoryDate}}, {}},
        Case{"listing_ims_earlier", "GET", "/list/", h("If-Modified-Since", kSame), 200, std::nullopt, {}, {}},
        Case{"wordmap_304", "GET", "/wordmap.php", h("If-Modified-Since", kSame), 304, "",
             {{"cache-control", "no-store"}, {"last-modified", kSame}}, {"content-type", "content-length"}},
        Case{"wordmap_412", "PUT", "/wordmap.php", h("If-Match", "\"x\""), 412, "",
             {{"cache-control", "no-store"}, {"content-type", "application/json; charset=utf-8"}}, {}},
        Case{"wordmap_range", "GET", "/wordmap.php", h("Range", "bytes=0-0"), 206, "{",
             {{"cache-control", "no-store"}, {"content-range", "bytes 0-0/3"}}, {}},
        Case{"index_php_304", "GET", "/index.php", h("If-Modified-Since", kSame), 304, "", {}, {"content-type"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MultipartRangesTest, PartsInOrderWithExactLength) {
  fs::path root = buildFixture();
  RunningServer server(root);
  // The three ranges total 6 of 10 bytes, so the reply stays multipart. They are neither sorted
  // nor merged: 8-9 comes first and byte 1 is sent twice. The space after the first comma must be
  // accepted.
  Response r = fetch(server.port(), "GET", "/ten.txt", "Range: bytes=8-9, 0-1,1-2\r\n");
  ASSERT_EQ(r.status, 206);
  std::string type = r.header("content-type");
  const std::string prefix = "multipart/byteranges; boundary=";
  // Stops the test here on a mismatch, since the substr below throws if the type is shorter than
  // the prefix.
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  std::string boundary = type.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
  const std::string part = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  // The expected body is built with the boundary taken from the header, so the two must agree.
  // Each part carries the file's own type, as the reply's Content-Type is taken up by the
  // multipart one.
  EXPECT_EQ(r.body, "--" + boundary + "\r\nContent-Range: bytes 8-9/10\r\n" + part + "89" +
                        "\r\n--" + boundary + "\r\nContent-Range: bytes 0-1/10\r\n" + part + "01" +
                        "\r\n--" + boundary + "\r\nContent-Range: bytes 1-2/10\r\n" + part + "12" +
                        "\r\n--" + boundary + "--\r\n");
  Response again = fetch(server.port(), "GET", "/ten.txt", "Range: bytes=8-9, 0-1\r\n");
  // The type holds no ranges, only the boundary, so asking for two ranges instead of three cannot
  // be what makes it differ.
  EXPECT_NE(again.header("content-type"), type);  // a fresh boundary every time
  Response head = fetch(server.port(), "HEAD", "/ten.txt", "Range: bytes=8-9, 0-1\r\n");
  EXPECT_EQ(head.body, "");
  // HEAD is compared with the GET for the same two ranges. Their boundaries may differ, but they
  // have the same number of digits, so the lengths must be equal.
  EXPECT_EQ(head.header("content-length"), again.header("content-length"));
}

}  // namespace
