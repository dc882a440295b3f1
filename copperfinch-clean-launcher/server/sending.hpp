#pragma once
// Turning an answer into bytes on the connection: the head (reply_head.hpp), the
// body framed as framing.hpp decides, HEAD without a body. One loop on the
// serving thread sends everything; only a file read that may wait for its drive
// goes to the work pool, in the same visit as whatever else it can do there.
// Only the server's own files include this.
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <optional>

#include "answer.hpp"
#include "connection.hpp"

namespace server {

// Sends all of `bytes` (kept alive by the caller), straight away when the socket
// takes them, as it mostly does, else waiting for room. False when the client
// went away; the connection then ends after this exchange.
boost::asio::awaitable<bool> sendBytes(Connection& connection, std::array<boost::asio::const_buffer, 2> bytes);

// What the head of a reply depends on in its exchange, taken on the serving
// thread so that a pool visit can write the head without touching the connection.
struct ReplyContext {
  bool keepAlive = true;
  bool isHead = false;
};
ReplyContext replyContext(const Exchange& exchange);

// Where a step of sending runs: on the serving thread, which reads nothing that
// may wait, or on the pool, which may.
enum class Where { atHand, mayWait };

// An answer with a known body on its way: what is buffered, how far the pieces
// have gone, and the file they are read from.
class PieceBuffer;
struct Outgoing {
  Outgoing();
  Outgoing(Outgoing&&) noexcept;
  Outgoing& operator=(Outgoing&&) noexcept;
  ~Outgoing();
  std::string text;  // the head, parts' texts and small ranges' bytes, not yet sent
  std::size_t textSent = 0;
  std::string body;  // a text answer's body, after `text`
  std::size_t bodySent = 0;
  std::unique_ptr<PieceBuffer> piece;  // a large range's bytes, where no zero copy exists
  std::size_t pieceFill = 0;
  std::size_t pieceSent = 0;
  platform::OpenedFile file;
  bool fileAtHand = false;  // opened where nothing waits: read at hand as far as it is cached
  std::vector<Piece> pieces;
  std::size_t next = 0;         // the piece being taken
  bool textTaken = false;       // its text is in `text`
  std::uint64_t rangeDone = 0;  // its file bytes sent or buffered
  bool started = false;         // a byte went to the socket
  std::uint64_t budget = 0;     // bytes this run may still hand the socket
};

// The head and what follows it, framed; `fileAtHand` as the answer's file was opened.
Outgoing startOutgoing(const ReplyContext& context, Answer answer, bool fileAtHand);

// One run of sending without waiting for room: until the body is all sent, the
// socket is full, sending failed, or (at hand) the next file bytes would have to
// wait for the drive, or the run has handed the socket its share (`more`: the
// serving thread's other connections go first). The file is closed once its last
// bytes are taken or sending failed, where its reads ran. Touches only the
// socket's descriptor.
enum class Step { done, full, failed, wouldWait, more };
Step sendSome(boost::asio::ip::tcp::socket::native_handle_type socket, Outgoing& out, Where where);

// Goes on from `step` until the answer is sent or sending fails, on the serving
// thread, visiting the pool for each run that needs a read that may wait.
boost::asio::awaitable<void> deliver(Connection& connection, Outgoing& out, Step step);

// Sends an answer decided on the serving thread (`fileAtHand`: its file was
// opened at hand). A failed send ends the connection after this exchange.
boost::asio::awaitable<void> sendAnswer(Exchange& exchange, Answer answer, bool fileAtHand = false);

}  // namespace server
