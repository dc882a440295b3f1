// How the server frames a reply's body, decided without a socket.
#include "server/framing.hpp"

#include <gtest/gtest.h>

namespace {

using server::Framing;

// One row of the table. The status, length, isHead and http11 members are passed to frameReply,
// and the last three members are what it must give back. An empty length means the body's size is
// not known beforehand, and an empty contentLength means that no length may be declared.
struct FramingCase {
  const char* name;
  unsigned status;
  std::optional<std::uint64_t> length;
  bool isHead;
  bool http11;
  Framing::Kind kind;
  std::optional<std::uint64_t> contentLength;
  bool sendsBody;
};

TEST(FramingTest, LengthChunksCloseOrNoneAndHeadWithoutBody) {
  const FramingCase cases[] = {
      {"known length", 200, 6144, false, true, Framing::length, 6144, true},
      {"empty body", 200, 0, false, true, Framing::length, 0, true},
      {"HEAD keeps the length", 200, 6144, true, true, Framing::length, 6144, false},
      {"unknown length, HTTP/1.1", 502, std::nullopt, false, true, Framing::chunks, std::nullopt, true},
      {"unknown length, HTTP/1.0", 200, std::nullopt, false, false, Framing::close, std::nullopt, true},
      {"HEAD of a stream", 200, std::nullopt, true, true, Framing::chunks, std::nullopt, false},
      {"204 declares nothing", 204, 0, false, true, Framing::none, std::nullopt, false},
      {"304 declares nothing", 304, 12, false, true, Framing::none, std::nullopt, false},
      {"304 of a stream", 304, std::nullopt, false, false, Framing::none, std::nullopt, false},
      {"1xx", 103, std::nullopt, false, true, Framing::none, std::nullopt, false},
      {"412 without body", 412, 0, false, true, Framing::length, 0, true},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows pin which input wins. A 304 with a length of 12 still gets no framing, so the
    // status goes before the length, while HEAD changes only sendsBody: 6144 stays declared
    // although no byte of it follows.
    Framing framing = server::frameReply(c.status, c.length, c.isHead, c.http11);
    EXPECT_EQ(framing.kind, c.kind);
    EXPECT_EQ(framing.contentLength, c.contentLength);
    EXPECT_EQ(framing.sendsBody, c.sendsBody);
  }
}

// A chunk's closing CRLF rides with what follows it; empty pieces are no chunk.
TEST(FramingTest, ChunksAreWrittenAsThePiecesCome) {
  server::ChunkWriter writer;
  std::string wire;
  for (const std::string& piece : std::vector<std::string>{"", "hello", "", std::string(300, 'x')}) wire += server::chunkPrefix(writer, piece.size()) + piece;
  wire += server::chunkEnd(writer);
  // The first piece writes nothing, and "hello" gets the prefix "5". The 300 bytes get "12c",
  // hexadecimal for 300, after the CRLF still owed to "hello". The end pays the last CRLF before
  // its zero chunk.
  EXPECT_EQ(wire, "5\r\nhello\r\n12c\r\n" + std::string(300, 'x') + "\r\n0\r\n\r\n");
  server::ChunkWriter none;
  EXPECT_EQ(server::chunkPrefix(none, 0), "");
  // This writer has begun no chunk, so no CRLF is owed and the end starts straight with the zero.
  EXPECT_EQ(server::chunkEnd(none), "0\r\n\r\n");
}

}  // namespace
