// The file responder's decisions, read from the answer it returns: no socket,
// no server. What goes on the wire from an answer is the server's (tests in
// server/ and the loopback tests beside this one).
#include <gtest/gtest.h>

#include "files/directory_listing.hpp"
#include "files/file_responder.hpp"
#include "served_root.hpp"
#include "server/sending.hpp"
#include "server/zero_copy.hpp"

namespace {

using namespace files_test;
namespace http = server::http;

const std::string kScript = "console.log('answer');\n";
constexpr std::size_t kBigSize = 100000;

fs::path answerRoot() {
  static const fs::path root = [] {
    fs::path web = freshDirectory("answers") / "web";
    writeFile(web / "index.html", "<p>start</p>\n", kFileTime);
    writeFile(web / "app.js", kScript, kFileTime);
    writeFile(web / "big.bin", std::string(kBigSize, 'b'), kFileTime);
    writeFile(web / "larger-than-a-piece.bin", std::string(200000, 'c'), kFileTime);
    writeFile(web / "empty", "", kFileTime);
    writeFile(web / "list" / "a.txt", "a\n");
    return web;
  }();
  return root;
}

server::Answer ask(http::verb method, const std::string& path, std::vector<std::pair<http::field, std::string>> fields = {},
                   std::string_view query = {}) {
  server::Request request(method, path, 11);
  for (const auto& [name, value] : fields) request.set(name, value);
  return files::respondWithFile(request, query, server::Reply(), utf8Text(answerRoot()), path,
                                files::ResponderMode::mounted, std::vector<std::string>{"/index.php"});
}

const server::FileBody* fileOf(const server::Answer& answer) { return std::get_if<server::FileBody>(&answer.body); }

std::string field(const server::Answer& answer, http::field name) { return std::string(answer.reply[name]); }

TEST(FileAnswerTest, AFileIsOnePieceOfTheOpenFileWithItsHeaders) {
  for (http::verb method : {http::verb::get, http::verb::head, http::verb::post}) {
    server::Answer answer = ask(method, "/app.js");
    EXPECT_EQ(answer.reply.result_int(), 200);
    EXPECT_EQ(field(answer, http::field::content_type), "text/javascript; charset=utf-8");
    EXPECT_EQ(field(answer, http::field::accept_ranges), "bytes");
    EXPECT_EQ(field(answer, http::field::last_modified), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_FALSE(answer.reply.count(http::field::content_length));  // the server frames the body
    const server::FileBody* body = fileOf(answer);
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->file.isOpen());
    ASSERT_EQ(body->pieces.size(), 1u);
    EXPECT_EQ(body->pieces[0].text, "");
    EXPECT_EQ(body->pieces[0].first, 0u);
    EXPECT_EQ(body->pieces[0].length, kScript.size());
  }
  server::Answer empty = ask(http::verb::get, "/empty");
  ASSERT_TRUE(fileOf(empty));
  EXPECT_EQ(server::bodyLength(*fileOf(empty)), 0u);
}

TEST(FileAnswerTest, OneRangeIsOnePieceAndSeveralAreMultipartPiecesWithTheirLength) {
  server::Answer one = ask(http::verb::get, "/big.bin", {{http::field::range, "bytes=10-19"}});
  EXPECT_EQ(one.reply.result_int(), 206);
  EXPECT_EQ(field(one, http::field::content_range), "bytes 10-19/100000");
  ASSERT_TRUE(fileOf(one));
  ASSERT_EQ(fileOf(one)->pieces.size(), 1u);
  EXPECT_EQ(fileOf(one)->pieces[0].first, 10u);
  EXPECT_EQ(fileOf(one)->pieces[0].length, 10u);

  server::Answer several = ask(http::verb::get, "/big.bin", {{http::field::range, "bytes=0-0,-5,50000-"}});
  EXPECT_EQ(several.reply.result_int(), 206);
  std::string type = field(several, http::field::content_type);
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(boundary.size(), 60u);
  const server::FileBody* body = fileOf(several);
  ASSERT_TRUE(body);
  ASSERT_EQ(body->pieces.size(), 4u);  // three parts and the closing text
  std::string fileType = field(ask(http::verb::get, "/big.bin"), http::field::content_type);
  const std::pair<std::uint64_t, std::uint64_t> ranges[] = {{0, 1}, {99995, 5}, {50000, 50000}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(body->pieces[i].first, ranges[i].first) << i;
    EXPECT_EQ(body->pieces[i].length, ranges[i].second) << i;
    EXPECT_NE(body->pieces[i].text.find("--" + boundary + "\r\nContent-Range: bytes "), std::string::npos) << i;
    EXPECT_TRUE(body->pieces[i].text.ends_with("\r\nContent-Type: " + fileType + "\r\n\r\n")) << i;
  }
  EXPECT_EQ(body->pieces[3].text, "\r\n--" + boundary + "--\r\n");
  EXPECT_EQ(body->pieces[3].length, 0u);
  std::uint64_t expected = 0;
  for (const server::FilePiece& piece : body->pieces) expected += piece.text.size() + piece.length;
  EXPECT_EQ(server::bodyLength(*body), expected);
}

// Everything that is no file's bytes is a text answer, settled in full.
TEST(FileAnswerTest, ErrorsRedirectsConditionsAndListingsAreTexts) {
  struct Case {
    const char* name;
    server::Answer answer;
    unsigned status;
    std::string body;
    std::vector<std::pair<http::field, std::string>> fields;
  };
  const std::string modified = "Sun, 06 Nov 1994 08:49:37 GMT";
  Case cases[] = {
      {"missing", ask(http::verb::get, "/missing.txt"), 404, "404 page not found\n",
       {{http::field::content_type, "text/plain; charset=utf-8"}}},
      {"route's own path", ask(http::verb::get, "/index.php"), 404, "404 page not found\n", {}},
      {"index page", ask(http::verb::get, "/index.html", {}, "x=1"), 301, "", {{http::field::location, "./?x=1"}}},
      {"directory without slash", ask(http::verb::get, "/list"), 301, "", {{http::field::location, "list/"}}},
      {"not modified", ask(http::verb::get, "/app.js", {{http::field::if_modified_since, modified}}), 304, "",
       {{http::field::last_modified, modified}, {http::field::content_type, ""}}},
      {"precondition", ask(http::verb::get, "/app.js", {{http::field::if_match, "\"x\""}}), 412, "", {}},
      {"no overlap", ask(http::verb::get, "/big.bin", {{http::field::range, "bytes=100000-"}}), 416,
       "invalid range: failed to overlap\n", {{http::field::content_range, "bytes */100000"}}},
      {"malformed range", ask(http::verb::get, "/big.bin", {{http::field::range, "bytes=x"}}), 416, "invalid range\n",
       {{http::field::last_modified, ""}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(std::holds_alternative<server::TextBody>(c.answer.body));
    EXPECT_EQ(c.answer.reply.result_int(), c.status);
    EXPECT_EQ(c.answer.reply.body(), c.body);
    for (const auto& [name, value] : c.fields) EXPECT_EQ(field(c.answer, name), value);
  }
  server::Answer listing = ask(http::verb::get, "/list/");
  EXPECT_TRUE(std::holds_alternative<server::TextBody>(listing.body));
  EXPECT_EQ(listing.reply.result_int(), 200);
  EXPECT_NE(listing.reply.body().find("<a href=\"a.txt\">a.txt</a>"), std::string::npos);
}

// The page of a large folder is left for the server to make aside; made, it is
// the listing of every entry, as a short folder's is at once.
TEST(FileAnswerTest, ALargeFoldersListingIsATextToMake) {
  for (int i = 0; i < 2500; ++i) writeFile(answerRoot() / "huge" / ("entry-" + std::to_string(i)), "");
  for (http::verb method : {http::verb::get, http::verb::head}) {
    server::Answer listing = ask(method, "/huge/");
    EXPECT_EQ(listing.reply.result_int(), 200);
    EXPECT_EQ(field(listing, http::field::content_type), "text/html; charset=utf-8");
    EXPECT_EQ(listing.reply.body(), "");
    const auto* toMake = std::get_if<server::TextToMake>(&listing.body);
    ASSERT_TRUE(toMake && toMake->make);
    std::vector<platform::DirectoryEntry> entries;
    for (int i = 0; i < 2500; ++i) entries.push_back({"entry-" + std::to_string(i), false});
    EXPECT_EQ(toMake->make(), files::directoryListingPage(entries));
  }
}

// A small file's bytes are read before anything is sent, so that they leave
// with the head; a large range stays the file's, to go out by zero copy or in
// pieces.
TEST(FileAnswerTest, SmallRangesAreLoadedAndLargeOnesLeftToTheFile) {
  server::Answer small = ask(http::verb::get, "/app.js");
  server::FileBody* body = std::get_if<server::FileBody>(&small.body);
  ASSERT_TRUE(body);
  EXPECT_TRUE(server::needsFile(*body));
  server::loadSmallRanges(*body);
  EXPECT_FALSE(server::needsFile(*body));
  EXPECT_EQ(body->pieces[0].text, kScript);
  EXPECT_EQ(server::bodyLength(*body), kScript.size());

  server::Answer mixed = ask(http::verb::get, "/big.bin", {{http::field::range, "bytes=0-3,10-13,20000-99999"}});
  body = std::get_if<server::FileBody>(&mixed.body);
  ASSERT_TRUE(body);
  std::uint64_t length = server::bodyLength(*body);
  server::loadSmallRanges(*body);
  EXPECT_EQ(server::bodyLength(*body), length);
  EXPECT_TRUE(body->pieces[0].text.ends_with("\r\n\r\nbbbb"));
  EXPECT_EQ(body->pieces[1].length, 0u);
  // A range of up to a piece's worth is read at once where no zero copy would
  // send it (Windows); where one would (Linux), it is left to the file.
  EXPECT_EQ(body->pieces[2].length, server::zeroCopyAvailable() ? 80000u : 0u);
  EXPECT_EQ(server::needsFile(*body), server::zeroCopyAvailable());
  EXPECT_EQ(server::bodyLength(*body), length);

  server::Answer large = ask(http::verb::get, "/larger-than-a-piece.bin");
  body = std::get_if<server::FileBody>(&large.body);
  ASSERT_TRUE(body);
  server::loadSmallRanges(*body);
  EXPECT_EQ(body->pieces[0].length, 200000u);
  EXPECT_TRUE(server::needsFile(*body));
}

}  // namespace
