#pragma once
// What a handler decides: the reply's head and its body. The server alone turns
// an answer into bytes on the connection (framing, HEAD, sending).
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exchange.hpp"
#include "platform/file_reading.hpp"

namespace server {

// One piece of a body known in advance: some text, then `length` bytes of the
// answer's file from `first` on.
struct Piece {
  std::string text = {};
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// What an answer that arrives while it is sent gives next (the relay's): first
// the head, then bytes; `end` after the last, `failed`
// where it broke off (the bytes given with it still go out).
struct Arrival {
  std::optional<Reply> head = {};
  std::optional<std::uint64_t> length = {};  // with the head: the body's, when known
  std::string bytes = {};
  bool end = false;
  bool failed = false;
};

// A reply head and a body known in advance: `pieces`, or the text of
// `reply.body()` when there are none. Or, when `arriving` is set, an answer that
// arrives while it is sent: the head with its first arrival, then the body until
// its end. While the server waits on `arriving` it watches the browser's
// connection, and calls `browserGone` (on the serving thread) when the browser
// leaves before every byte promised was written.
struct Answer {
  Reply reply = {};
  platform::OpenedFile file = {};  // what the pieces' ranges are read from
  std::vector<Piece> pieces = {};
  std::function<boost::asio::awaitable<Arrival>()> arriving = {};
  std::function<void()> browserGone = {};
};

// The answer's known length: the pieces', or the text's.
std::uint64_t knownLength(const Answer& answer);

}  // namespace server
