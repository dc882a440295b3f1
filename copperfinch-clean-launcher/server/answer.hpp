#pragma once
// What a handler decides: the reply's head and its body. The server alone turns
// an answer into bytes on the connection (framing, HEAD, sending).
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "exchange.hpp"
#include "platform/file_reading.hpp"

namespace server {

struct Answer;

// A body that is `reply.body()` itself.
struct TextBody {};

// A text that takes much processor time to make (the listing of a huge folder):
// the server makes it on its processor pool, below the serving thread's
// priority, and sends it as `reply.body()`.
struct TextToMake {
  std::function<std::string()> make;
};

// Some text, then `length` bytes of the file from `first` on.
struct FilePiece {
  std::string text;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// An open file and what of it goes out: one piece for a file or a range, a part
// per range and a closing text for multipart/byteranges. Its length is known
// before anything is sent.
struct FileBody {
  platform::OpenedFile file;
  std::vector<FilePiece> pieces;
};
std::uint64_t bodyLength(const FileBody& body);

// One piece of a stream: empty bytes end it; `failed` ends it cut off.
struct StreamPiece {
  std::string bytes;
  bool failed = false;
};

// A body that arrives while it is sent. `length`, when known, is declared;
// otherwise the body goes out in chunks, or for an HTTP/1.0 client until the
// close. While the server waits for a piece it watches the browser's connection;
// `browserGone` is called (on the serving thread) when the browser leaves before
// every byte promised has been written.
struct StreamBody {
  std::function<boost::asio::awaitable<StreamPiece>()> next;
  std::optional<std::uint64_t> length;
  std::function<void()> browserGone;
};

// An answer still to be found, by waiting on something outside (the relay's
// service): the server watches the browser meanwhile, as for a stream.
struct PendingBody {
  std::function<boost::asio::awaitable<Answer>()> settle;
  std::function<void()> browserGone;
};

struct Answer {
  Reply reply;  // status and fields; a text body's bytes
  std::variant<TextBody, TextToMake, FileBody, StreamBody, PendingBody> body;
};

}  // namespace server
