#pragma once
// The status line and header block of a reply, written straight into the bytes
// that go out, so that a small body can follow in the same buffer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange.hpp"

namespace server {

struct HeadFraming {
  unsigned status = 200;
  std::optional<std::uint64_t> contentLength;  // none: no "Content-Length" at all
  bool keepAlive = true;                       // false: "Connection: close"
};

// The reason phrase of a status: Beast's for a code it names, empty for any
// other (RFC 9112, section 4 allows that; clients ignore the phrase), so that a
// relayed 418 or 522 reaches a page's statusText empty rather than as a
// placeholder.
std::string_view reasonPhrase(unsigned status);

// Appends "HTTP/1.1 <status> <reason>", "Date" with the current second (RFC
// 9110, section 6.6.1), `reply`'s fields in order (its own "Content-Length",
// "Connection" and "Date" give way to these), and the blank line.
void appendReplyHead(std::string& out, const Reply& reply, const HeadFraming& framing);

// The head of `reply`, with "Connection: close" unless `keepAlive`, in a buffer
// with `room` bytes to spare for what follows it.
std::string replyHead(bool keepAlive, const Reply& reply, unsigned status, std::optional<std::uint64_t> contentLength,
                      std::size_t room);

// The head of `reply` for `exchange`, kept alive unless the exchange ends its
// connection, in a buffer with `room` bytes to spare for what follows it.
std::string replyHead(const Exchange& exchange, const Reply& reply, unsigned status,
                      std::optional<std::uint64_t> contentLength, std::size_t room);

}  // namespace server
