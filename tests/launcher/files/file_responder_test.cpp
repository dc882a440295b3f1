// The three web-root routes over real loopback connections, on a small fixture.
#include <gtest/gtest.h>

#include "files/file_responder.hpp"
#include "http_text/http_date.hpp"
#include "served_root.hpp"
#include "sniff_cases.hpp"

namespace {

using namespace files_test;

const std::string kHtml = "text/html; charset=utf-8";
const std::string kText = "text/plain; charset=utf-8";
const std::string kIndex = "<!doctype html>\n<title>start</title>\n";
const std::string kWordMap = "{\"apple\":\"\xE0\xA6\x86\xE0\xA6\xAA\xE0\xA7\x87\xE0\xA6\xB2\"}\n";
// Written to disk through utf8Path and requested percent-encoded, so the table's %E0%A6%B6...
// target passes only if decoding gives back exactly these bytes.
const std::string kBengaliName = "\xE0\xA6\xB6\xE0\xA6\xAC\xE0\xA7\x8D\xE0\xA6\xA6.txt";
constexpr std::size_t kBigSize = 3 * 1024 * 1024 + 7;  // several pieces and a ragged end

// Each 16-byte block names its own offset, so a misplaced piece shows.
std::string selfDescribingBytes(std::size_t size) {
  // A block is 15 zero-padded digits and a newline, 16 bytes, and block[17] leaves room for the
  // terminating null. The loop may overshoot by up to 15 bytes, which the reserve allows for and
  // the resize cuts off. For kBigSize, 3145735 bytes, the last block starts at 3145728 and keeps
  // only its first 7 digits.
  std::string bytes;
  bytes.reserve(size + 16);
  char block[17];
  for (std::size_t offset = 0; bytes.size() < size; offset += 16) {
    std::snprintf(block, sizeof block, "%015zu\n", offset);
    bytes += block;
  }
  bytes.resize(size);
  return bytes;
}

fs::path buildFixture() {
  fs::path base = freshDirectory("responder");
  // Lies beside the web root, not in it, so a reply carrying this text would prove that a request
  // climbed out of the root.
  writeFile(base / "outside.txt", "outside the web root\n");
  fs::path root = base / "web";
  writeFile(root / "index.html", kIndex, kFileTime);
  writeFile(root / "app.js", "console.log('app');\n", kFileTime);
  writeFile(root / "style.css", "body { margin: 0; }\n", kFileTime);
  writeFile(root / "upper.HTML", "<b>upper</b>\n", kFileTime);
  writeFile(root / "empty", "", kFileTime);
  // A modification time of 0 is the special case here: the table expects the file to be served
  // without a Last-Modified header.
  writeFile(root / "epoch.txt", "made at the epoch\n", 0);
  // The route answers /wordmap.php from data/wordmap.json, so this text must not show up in a
  // reply. The file still matters for /wordmap.php/: with the extra slash the request is
  // redirected to the file's name, while /index.php/, which has no such file on disk, is a 404.
  writeFile(root / "wordmap.php", "a static file the route table never reaches\n");
  writeFile(root / utf8Path(kBengaliName), "shobdo\n", kFileTime);
  writeFile(root / "docs" / "index.html", "<p>docs</p>\n", kFileTime);
  writeFile(root / "big.bin", selfDescribingBytes(kBigSize), kFileTime);
  for (const SniffCase& c : sniffCases()) writeFile(root / "sniff" / c.name, c.data);
  writeFile(root / "data" / "wordmap.json", kWordMap, kFileTime);
  writeFile(root / "data" / ".hidden", "hidden\n");
  // The ampersand, quotes and space need different escaping in a link's address and in its visible
  // text; the listing expected in requestCases() spells out both.
  writeFile(root / "data" / "a&b 'c'.txt", "quoted\n");
  writeFile(root / "data" / utf8Path("\xC3\xB1.txt"), "enye\n");
  writeFile(root / "data" / "sub dir" / "x.txt", "x\n");
  // This has to follow the writes into data, because adding an entry to a directory changes the
  // directory's own modification time. The listing's expected Last-Modified, 29 Feb 2000, depends
  // on it.
  setModified(root / "data", kDirectoryTime);
  return root;
}

using FileResponderTest = ServedSuite<::testing::Test, buildFixture>;

// One row of the table: a request and what its reply must show. Headers not named in either list
// go unchecked, and a body of nullopt would leave the text unchecked, whereas "" demands an empty
// one.
struct RequestCase {
  std::string method;
  std::string target;
  int status;
  std::vector<std::pair<std::string, std::string>> headers;  // expected values
  std::vector<std::string> absent;                           // headers that must not be there
  std::optional<std::string> body;
};

// Checks a row's own expectations, then the framing rule that holds for the whole table: redirects
// and errors too must carry a Content-Length.
void checkCase(const RequestCase& c, const Response& response) {
  SCOPED_TRACE(c.method + " " + c.target);
  EXPECT_EQ(response.status, c.status);
  for (const auto& [name, value] : c.headers) EXPECT_EQ(response.header(name), value) << name;
  for (const std::string& name : c.absent) EXPECT_FALSE(response.has(name)) << name;
  if (c.body) {
    EXPECT_EQ(response.body, *c.body);
  }
  // A failed ASSERT returns from this helper only, so the remaining rows of the table still run.
  ASSERT_TRUE(response.has("content-length"));
  // The length in a HEAD reply is that of the body a GET would get, so it can't be compared with
  // the empty body received. The HEAD rows state the expected length among their headers instead.
  if (c.method == "HEAD") {
    EXPECT_EQ(response.body, "");
  } else {
    EXPECT_EQ(response.header("content-length"), std::to_string(response.body.size()));
  }
}

const std::string kFileDate = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kNotFound = "404 page not found\n";
const std::string kInternal = "500 Internal Server Error\n";
const std::vector<std::pair<std::string, std::string>> kPlainError = {
    {"content-type", "text/plain; charset=utf-8"}, {"x-content-type-options", "nosniff"}};
// An error reply must not describe a file: a validator or caching rule left over from a file
// lookup would be wrong for the error text.
const std::vector<std::string> kNoFileHeaders = {"last-modified", "cache-control", "accept-ranges", "etag"};

std::vector<RequestCase> requestCases() {
  const auto indexHeaders = std::vector<std::pair<std::string, std::string>>{
      {"content-type", kHtml}, {"accept-ranges", "bytes"}, {"last-modified", kFileDate}};
  // Entries come in byte order, so .hidden is first and the name starting with byte C3 is last. In
  // "a&b 'c'.txt" the address turns the space into %20, the quotes into %27 and the ampersand into
  // &amp;, while the visible text has &amp; and &#39;. A directory gets a slash in both places.
  const std::string listing =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
      "<a href=\".hidden\">.hidden</a>\n"
      "<a href=\"a&amp;b%20%27c%27.txt\">a&amp;b &#39;c&#39;.txt</a>\n"
      "<a href=\"sub%20dir/\">sub dir/</a>\n"
      "<a href=\"wordmap.json\">wordmap.json</a>\n"
      "<a href=\"%C3%B1.txt\">\xC3\xB1.txt</a>\n"
      "</pre>\n";
  return {
      {"GET", "/", 200, indexHeaders, {"cache-control", "etag"}, kIndex},
      {"HEAD", "/", 200, {{"content-type", kHtml}, {"content-length", std::to_string(kIndex.size())}}, {}, ""},
      {"GET", "/index.html", 301, {{"location", "./"}}, {"last-modified", "content-type"}, ""},
      {"GET", "/index.html?x=1", 301, {{"location", "./?x=1"}}, {}, ""},
      {"GET", "/docs/index.html", 301, {{"location", "./"}}, {}, ""},
      {"GET", "/index.php", 200, indexHeaders, {"cache-control"}, kIndex},
      {"POST", "/index.php", 200, indexHeaders, {}, kIndex},
      {"DELETE", "/index.php", 200, indexHeaders, {}, kIndex},
      {"PUT", "/index.php?x=1", 200, indexHeaders, {}, kIndex},
      {"HEAD", "/index.php", 200, {{"content-type", kHtml}, {"content-length", std::to_string(kIndex.size())},
                                   {"last-modified", kFileDate}, {"accept-ranges", "bytes"}}, {}, ""},
      {"GET", "/wordmap.php", 200,
       {{"content-type", "application/json; charset=utf-8"}, {"cache-control", "no-store"},
        {"last-modified", kFileDate}, {"accept-ranges", "bytes"}}, {}, kWordMap},
      {"POST", "/wordmap.php?x", 200, {{"content-type", "application/json; charset=utf-8"}}, {}, kWordMap},
      {"GET", "/data/wordmap.json", 200, {{"content-type", "application/json"}}, {"cache-control"}, kWordMap},
      {"GET", "/data", 301, {{"location", "data/"}}, {}, ""},
      {"GET", "/data?q=2", 301, {{"location", "data/?q=2"}}, {}, ""},
      {"GET", "/data/sub%20dir", 301, {{"location", "sub%20dir/"}}, {}, ""},
      {"GET", "/data/", 200, {{"content-type", kHtml}, {"last-modified", "Tue, 29 Feb 2000 00:00:00 GMT"}}, {}, listing},
      {"HEAD", "/data/", 200, {{"content-type", kHtml}, {"content-length", std::to_string(listing.size())}}, {}, ""},
      {"GET", "/docs/", 200, {{"content-type", kHtml}, {"last-modified", kFileDate}}, {}, "<p>docs</p>\n"},
      {"GET", "/docs", 301, {{"location", "docs/"}}, {}, ""},
      {"GET", "/app.js/", 301, {{"location", "../app.js"}}, {}, ""},
      {"GET", "/app.js/?v=3", 301, {{"location", "../app.js?v=3"}}, {}, ""},
      {"GET", "/wordmap.php/", 301, {{"location", "../wordmap.php"}}, {}, ""},
      {"GET", "/app.js", 200, {{"content-type", "text/javascript; charset=utf-8"}}, {}, "console.log('app');\n"},
      {"GET", "/style.css", 200, {{"content-type", "text/css; charset=utf-8"}}, {}, "body { margin: 0; }\n"},
      {"GET", "/upper.HTML", 200, {{"content-type", kHtml}}, {}, "<b>upper</b>\n"},
      {"GET", "/empty", 200, {{"content-type", kText}, {"content-length", "0"}}, {}, ""},
      {"GET", "/epoch.txt", 200, {{"content-type", kText}}, {"last-modified"}, "made at the epoch\n"},
      {"GET", "/%E0%A6%B6%E0%A6%AC%E0%A7%8D%E0%A6%A6.txt", 200, {{"content-type", kText}}, {}, "shobdo\n"},
      {"GET", "/missing.txt", 404, kPlainError, kNoFileHeaders, kNotFound},
      {"GET", "/app.js/x", 404, kPlainError, kNoFileHeaders, kNotFound},
      {"GET", "/missing/x", 404, kPlainError, kNoFileHeaders, kNotFound},
      {"GET", "/index.php/", 404, kPlainError, kNoFileHeaders, kNotFound},
      {"GET", "/INDEX.PHP", 404, kPlainError, kNoFileHeaders, kNotFound},
      {"GET", "/outside.txt", 404, kPlainError, kNoFileHeaders, kNotFound},
      {"GET", "/%2e%2e/outside.txt", 301, {{"location", "/outside.txt"}}, {}, ""},
      {"GET", "/CON", 500, kPlainError, kNoFileHeaders, kInternal},
      {"GET", "/nul.txt", 500, kPlainError, kNoFileHeaders, kInternal},
      {"GET", "/data/com1", 500, kPlainError, kNoFileHeaders, kInternal},
      {"GET", "/LPT%C2%B9.txt", 500, kPlainError, kNoFileHeaders, kInternal},
      {"GET", "/conout$", 500, kPlainError, kNoFileHeaders, kInternal},
      {"GET", "/a%5Cb", 500, kPlainError, kNoFileHeaders, kInternal},
      {"GET", "/..%5Coutside.txt", 500, kPlainError, kNoFileHeaders, kInternal},
      {"GET", "/a%3Ab", 500, kPlainError, kNoFileHeaders, kInternal},
      {"GET", "/index.html%3A%3A$DATA", 500, kPlainError, kNoFileHeaders, kInternal},
      {"GET", "/x%00y", 500, kPlainError, kNoFileHeaders, kInternal},
  };
}

TEST_F(FileResponderTest, AnswersEveryCaseOfTheTable) {
  for (const RequestCase& c : requestCases()) checkCase(c, fetch(port(), c.method, c.target));
}

TEST_F(FileResponderTest, FilesWithoutKnownExtensionAreSniffed) {
  for (const SniffCase& c : sniffCases()) {
    // The names are requested as they stand, so the type can come only from the content each case
    // supplies.
    Response response = fetch(port(), "GET", "/sniff/" + c.name);
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.header("content-type"), c.type) << c.name;
    EXPECT_EQ(response.body, c.data) << c.name;  // the bytes sniffed are sent too
  }
}

TEST_F(FileResponderTest, LargeFileArrivesWholeAndInOrder) {
  Response response = fetch(port(), "GET", "/big.bin");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-length"), std::to_string(kBigSize));
  // The size is settled first, and the comparison below is a plain boolean, so a mismatch doesn't
  // print two strings of 3 MB each.
  ASSERT_EQ(response.body.size(), kBigSize);
  EXPECT_TRUE(response.body == selfDescribingBytes(kBigSize));
}

// All four requests are sent before anything is read, so the replies must come back in request
// order on one connection. The last one asks for the connection to close, which is what lets
// readToEnd() finish.
TEST_F(FileResponderTest, OneConnectionCarriesSeveralFileReplies) {
  Client client(port());
  client.send("GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
              "HEAD /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
              "GET /data/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
              "GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string raw = client.readToEnd();
  // The flag says whether body bytes follow the headers. It is false for the HEAD of big.bin,
  // whose digits and newlines are sniffed as plain text.
  const std::pair<const char*, bool> expected[] = {
      {"text/javascript; charset=utf-8", true}, {kText.c_str(), false}, {kHtml.c_str(), true},
      {"text/css; charset=utf-8", true}};
  size_t at = 0;
  for (auto [type, hasBody] : expected) {
    size_t headerEnd = raw.find("\r\n\r\n", at);
    ASSERT_NE(headerEnd, std::string::npos) << type;
    Response response = parseResponse(raw.substr(at, headerEnd + 4 - at));
    EXPECT_EQ(response.status, 200) << type;
    EXPECT_EQ(response.header("content-type"), type);
    // Content-Length is the only guide to where the next reply starts. The HEAD reply announces
    // 3145735 bytes but sends none, so there the position moves past the headers only.
    at = headerEnd + 4 + (hasBody ? std::stoull(response.header("content-length")) : 0);
  }
  // Ending exactly at the last byte shows that no reply sent more or less than it announced.
  EXPECT_EQ(at, raw.size());
}

TEST_F(FileResponderTest, EachRequestOpensTheFileAnew) {
  fs::path file = root() / "replaced.txt";
  // Growing from 6 to 27 bytes and then shrinking to 0 would expose a length or content remembered
  // from an earlier request.
  for (const std::string content : {"first\n", "the second, longer version\n", ""}) {
    writeFile(file, content);
    Response response = fetch(port(), "GET", "/replaced.txt");
    EXPECT_EQ(response.body, content);
    EXPECT_EQ(response.header("content-length"), std::to_string(content.size()));
  }
}

// Needs a server of its own, since the shared fixture has a word map. The no-store header that the
// route adds to a found file must not appear on its 404.
TEST(FileResponderEdgeTest, MissingWordMapIsAPlainNotFound) {
  fs::path root = freshDirectory("no-word-map");
  writeFile(root / "index.html", kIndex, kFileTime);
  RunningServer running(root);
  Response response = fetch(running.port(), "GET", "/wordmap.php");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, kNotFound);
  EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response.header("x-content-type-options"), "nosniff");
  EXPECT_FALSE(response.has("cache-control"));
  EXPECT_FALSE(response.has("last-modified"));
}

TEST(FileResponderEdgeTest, StartPageThatIsADirectory) {
  fs::path root = freshDirectory("index-directory");
  fs::create_directories(root / "index.html");
  setModified(root, kDirectoryTime);
  RunningServer running(root);
  // The single-file route names a file; the static route lists the web root.
  Response single = fetch(running.port(), "GET", "/index.php");
  EXPECT_EQ(single.status, 500);
  EXPECT_EQ(single.body, kInternal);
  Response listed = fetch(running.port(), "GET", "/");
  EXPECT_EQ(listed.status, 200);
  // A directory called index.html doesn't count as the start page: the root is listed, with that
  // name as an ordinary subdirectory entry.
  EXPECT_NE(listed.body.find("<a href=\"index.html/\">index.html/</a>\n"), std::string::npos) << listed.body;
}

// Locations are relative to the requested path. From /a/b, "b/" leads to /a/b/, and from /app.js/,
// "../app.js" leads to /app.js. A file at "/" has no name left to redirect to once the slash is
// dropped, hence the separate error kind.
TEST(CanonicalFormTest, RedirectsToTheCanonicalPath) {
  using files::CanonicalForm;
  struct Case {
    const char* path;
    bool isDirectory;
    CanonicalForm::Kind kind;
    const char* location;
  };
  const Case cases[] = {
      {"/data", true, CanonicalForm::redirect, "data/"},
      {"/a/b", true, CanonicalForm::redirect, "b/"},
      {"/data/", true, CanonicalForm::served, ""},
      {"/", true, CanonicalForm::served, ""},
      {"/app.js/", false, CanonicalForm::redirect, "../app.js"},
      {"/app.js", false, CanonicalForm::served, ""},
      {"/", false, CanonicalForm::traverseError, ""},
  };
  for (const Case& c : cases) {
    CanonicalForm form = files::canonicalForm(c.path, c.isDirectory);
    EXPECT_EQ(form.kind, c.kind) << c.path;
    EXPECT_EQ(form.location, c.location) << c.path;
  }
}

}  // namespace
