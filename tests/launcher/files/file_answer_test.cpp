// The file responder's decisions, read from the answer it returns: no socket,
// no server. What goes on the wire from an answer is the server's (tests in
// server/ and the loopback tests beside this one).
#include <gtest/gtest.h>

#include "files/directory_listing.hpp"
#include "files/file_responder.hpp"
#include "served_root.hpp"
#include "server/sending.hpp"
#include "server/zero_copy.hpp"

#include <boost/asio/read.hpp>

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

// The answer when it is a file's pieces, not a text.
const server::Answer* fileOf(const server::Answer& answer) { return answer.pieces.empty() ? nullptr : &answer; }

bool isText(const server::Answer& answer) { return answer.pieces.empty() && !answer.file.isOpen() && !answer.arriving; }

std::string field(const server::Answer& answer, http::field name) { return std::string(answer.reply[name]); }

TEST(FileAnswerTest, AFileIsOnePieceOfTheOpenFileWithItsHeaders) {
  for (http::verb method : {http::verb::get, http::verb::head, http::verb::post}) {
    server::Answer answer = ask(method, "/app.js");
    EXPECT_EQ(answer.reply.result_int(), 200);
    EXPECT_EQ(field(answer, http::field::content_type), "text/javascript; charset=utf-8");
    EXPECT_EQ(field(answer, http::field::accept_ranges), "bytes");
    EXPECT_EQ(field(answer, http::field::last_modified), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_FALSE(answer.reply.count(http::field::content_length));  // the server frames the body
    const server::Answer* body = fileOf(answer);
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->file.isOpen());
    ASSERT_EQ(body->pieces.size(), 1u);
    EXPECT_EQ(body->pieces[0].text, "");
    EXPECT_EQ(body->pieces[0].first, 0u);
    EXPECT_EQ(body->pieces[0].length, kScript.size());
  }
  server::Answer empty = ask(http::verb::get, "/empty");
  ASSERT_TRUE(fileOf(empty));
  EXPECT_EQ(server::knownLength(*fileOf(empty)), 0u);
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
  const server::Answer* body = fileOf(several);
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
  for (const server::Piece& piece : body->pieces) expected += piece.text.size() + piece.length;
  EXPECT_EQ(server::knownLength(*body), expected);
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
    EXPECT_TRUE(isText(c.answer));
    EXPECT_EQ(c.answer.reply.result_int(), c.status);
    EXPECT_EQ(c.answer.reply.body(), c.body);
    for (const auto& [name, value] : c.fields) EXPECT_EQ(field(c.answer, name), value);
  }
  server::Answer listing = ask(http::verb::get, "/list/");
  EXPECT_TRUE(isText(listing));
  EXPECT_EQ(listing.reply.result_int(), 200);
  EXPECT_NE(listing.reply.body().find("<a href=\"a.txt\">a.txt</a>"), std::string::npos);
}

// A large folder's page is made in the same visit that lists it: the listing of
// every entry, as a short folder's is.
TEST(FileAnswerTest, ALargeFoldersListingIsMadeWhole) {
  for (int i = 0; i < 2500; ++i) writeFile(answerRoot() / "huge" / ("entry-" + std::to_string(i)), "");
  std::vector<platform::DirectoryEntry> entries;
  for (int i = 0; i < 2500; ++i) entries.push_back({"entry-" + std::to_string(i), false});
  server::Answer listing = ask(http::verb::get, "/huge/");
  EXPECT_EQ(listing.reply.result_int(), 200);
  EXPECT_EQ(field(listing, http::field::content_type), "text/html; charset=utf-8");
  EXPECT_TRUE(isText(listing));
  EXPECT_EQ(listing.reply.body(), files::directoryListingPage(entries));
}

std::optional<server::Answer> askAtHand(const std::string& path,
                                        std::vector<std::pair<http::field, std::string>> fields = {}) {
  static const files::WebRoot root = files::openWebRoot(utf8Text(answerRoot()));
  server::Request request(http::verb::get, path, 11);
  for (const auto& [name, value] : fields) request.set(name, value);
  return files::respondAtHand(request, {}, server::Reply(), root, path, files::ResponderMode::mounted,
                              std::vector<std::string>{"/index.php"});
}

// At hand, the responder gives the answer it would give where it may wait, or
// none: where the system cannot promise that nothing waits (Windows), for a
// listing, and for any failure, which only a call that may wait makes certain.
TEST(FileAnswerTest, AtHandTheAnswerIsTheSameOrNone) {
  ask(http::verb::get, "/app.js");  // its name and bytes are in the kernel's caches now
  std::optional<server::Answer> file = askAtHand("/app.js");
  std::optional<server::Answer> range = askAtHand("/big.bin", {{http::field::range, "bytes=10-19"}});
  if (!files::openWebRoot(utf8Text(answerRoot())).atHand.usable()) {
    EXPECT_FALSE(file);
    EXPECT_FALSE(range);
    return;
  }
  ASSERT_TRUE(file);
  EXPECT_EQ(file->reply.result_int(), 200);
  EXPECT_EQ(field(*file, http::field::content_type), "text/javascript; charset=utf-8");
  ASSERT_EQ(file->pieces.size(), 1u);
  EXPECT_EQ(file->pieces[0].length, kScript.size());
  ASSERT_TRUE(range);
  EXPECT_EQ(range->reply.result_int(), 206);
  EXPECT_EQ(field(*range, http::field::content_range), "bytes 10-19/100000");
  EXPECT_TRUE(askAtHand("/index.html"));  // its redirect
  EXPECT_FALSE(askAtHand("/list/")) << "a listing reads a whole folder";
  EXPECT_FALSE(askAtHand("/missing.txt")) << "a missing name is certain only where waiting is allowed";
}

// A connected pair of loopback sockets, the server's end not blocking.
struct SocketPair {
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket server{context};
  boost::asio::ip::tcp::socket client{context};
  SocketPair() {
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    server.non_blocking(true);
  }
};

// What may wait is left for the pool: on the serving thread a file that was not
// opened at hand gives nothing of its bytes, and there it is not closed; where
// waiting is allowed the rest goes out whole and the file is closed once read.
TEST(SendingTest, FileBytesNotAtHandWaitForThePoolAndTheFileClosesWhereItWasRead) {
  SocketPair pair;
  server::Outgoing out = server::startOutgoing({true, false}, ask(http::verb::get, "/app.js"), false);
  auto socket = pair.server.native_handle();
  EXPECT_EQ(server::sendSome(socket, out, server::Where::atHand), server::Step::wouldWait);
  EXPECT_TRUE(out.file.isOpen());
  EXPECT_EQ(server::sendSome(socket, out, server::Where::mayWait), server::Step::done);
  EXPECT_FALSE(out.file.isOpen());
  std::string head = "HTTP/1.1 200 OK\r\n";
  pair.server.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
  std::string all;
  boost::system::error_code error;
  boost::asio::read(pair.client, boost::asio::dynamic_buffer(all), error);
  EXPECT_TRUE(all.starts_with(head)) << all;
  EXPECT_NE(all.find("Content-Length: " + std::to_string(kScript.size()) + "\r\n"), std::string::npos) << all;
  EXPECT_TRUE(all.ends_with("\r\n\r\n" + kScript)) << all;
}

// A file opened at hand whose bytes are cached goes out whole from the serving
// thread, a small one with its head in one write, and is closed there.
TEST(SendingTest, AFileAtHandGoesOutWholeWithoutThePool) {
  std::optional<server::Answer> atHand = askAtHand("/big.bin");
  if (!atHand) GTEST_SKIP() << "nothing is at hand on this system";
  SocketPair pair;
  server::Outgoing out = server::startOutgoing({false, false}, std::move(*atHand), true);
  EXPECT_EQ(server::sendSome(pair.server.native_handle(), out, server::Where::atHand), server::Step::done);
  EXPECT_FALSE(out.file.isOpen());
  pair.server.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
  std::string all;
  boost::system::error_code error;
  boost::asio::read(pair.client, boost::asio::dynamic_buffer(all), error);
  EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(all.ends_with("\r\n\r\n" + std::string(kBigSize, 'b')));
}

}  // namespace
