#pragma once
// Turning an answer into bytes on the connection: the head (reply_head.hpp), the
// body framed as framing.hpp decides, HEAD without a body. Only the server's own
// files include this.
#include <array>
#include <boost/asio/buffer.hpp>
#include <memory>
#include <optional>

#include "answer.hpp"
#include "connection.hpp"

namespace server {

// Sends all of `bytes` (kept alive by the caller), straight away when the socket
// takes them, as it mostly does, else waiting for room. False when the client
// went away; the connection then ends after this exchange.
boost::asio::awaitable<bool> sendBytes(Connection& connection, std::array<boost::asio::const_buffer, 2> bytes);

// Reads the file bytes of a body's first small ranges into the pieces' texts, up
// to a piece's worth in all, so that a small file leaves with its head in one
// write and no file is touched afterwards. Where the system has no zero copy, a
// range of up to a piece's worth counts as small. False when the file ended early.
bool loadSmallRanges(FileBody& body);

// True while some piece still needs bytes from the file.
bool needsFile(const FileBody& body);

// A file body on its way: what is buffered and how far the pieces have gone.
class PieceBuffer;
struct FileSending {
  FileSending();
  FileSending(FileSending&&) noexcept;
  ~FileSending();
  std::string text;  // the head, parts' texts and small ranges' bytes, not yet sent
  std::size_t textSent = 0;
  std::unique_ptr<PieceBuffer> piece;  // a large range's bytes, where no zero copy exists
  std::size_t pieceFill = 0;
  std::size_t pieceSent = 0;
  std::size_t next = 0;          // the piece being taken
  bool textTaken = false;        // its text is in `text`
  std::uint64_t rangeDone = 0;   // its file bytes sent or buffered
};

// One run of sending without waiting: until the body is all sent, the socket is
// full, or sending failed. Calls the system's file functions, which may block on
// a slow drive; the socket does not block.
enum class FileStep { done, full, failed };
FileStep sendSomeOfFile(boost::asio::ip::tcp::socket& socket, FileBody& body, FileSending& sending);

// Sends the answer; for a pending one, first waits for it while watching the
// browser. A failed send ends the connection after this exchange.
boost::asio::awaitable<void> sendAnswer(Exchange& exchange, Answer answer);

}  // namespace server
