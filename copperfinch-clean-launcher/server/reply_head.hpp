#pragma once
// The status line and header block of a reply, written straight into the bytes
// that go out, so that a small body can follow in the same buffer.
#include <cstdint>
#include <optional>
#include <string>

#include "exchange.hpp"

namespace server {

struct HeadFraming {
  unsigned status = 200;
  std::optional<std::uint64_t> contentLength;  // none: no "Content-Length" at all
  bool keepAlive = true;                       // false: "Connection: close"
};

// Appends "HTTP/1.1 <status> <reason>", `reply`'s fields in order (its own
// "Content-Length" and "Connection" give way to `framing`), and the blank line.
void appendReplyHead(std::string& out, const Reply& reply, const HeadFraming& framing);

// The head of `reply` for `exchange`, kept alive unless the exchange ends its
// connection, in a buffer with `room` bytes to spare for what follows it.
std::string replyHead(const Exchange& exchange, const Reply& reply, unsigned status,
                      std::optional<std::uint64_t> contentLength, std::size_t room);

}  // namespace server
