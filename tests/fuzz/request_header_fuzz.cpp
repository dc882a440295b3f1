// The local server's request header reader, driven whole: the real server runs
// in this process on a loopback port, and each input is sent on a connection of
// its own, exactly as a browser's bytes would arrive. The server's header check
// and Beast's request parser sit in the server's connection routine, which is
// why the target talks to it over a socket rather than calling them.
//
// Input: bytes as sent, except that FF n c (n > 0) stands for n KiB of the byte
// c, so that lines and headers past the parser's limits can be reached; FF 00
// stands for FF itself.
//
// The first reply must be what a plain parse of the bytes predicts: the echo
// handler's 200 for a complete header, 400, 414 or 431 (and then the end of the
// connection) for one the server cannot take, nothing for a header that never
// ends; every byte the server sends must be well-formed replies; and the server
// must end every connection once the client has finished sending.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <chrono>
#include <string>

#include "fuzz_check.hpp"
#include "server/local_server.hpp"

namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeaderLimit = 1 << 20;
constexpr std::size_t kLongestLine = 65533;
constexpr std::size_t kLargestInput = 3 << 20;

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

// Answers every request itself, whatever its target, without a route table.
server::Routed echoHandler(server::Exchange& exchange) {
  server::Answer answer;
  answer.reply.result(http::status::ok);
  answer.reply.set("X-Method", hex(exchange.request().method_string()));
  answer.reply.set("X-Target", hex(exchange.request().target()));
  return {nullptr, std::move(answer)};
}

// The server serves until the process ends; its task is never destroyed, as a
// running thread may not be.
std::uint16_t serverPort() {
  // Held so that the leak checker sees the task as still in use.
  [[maybe_unused]] static server::ServeTask* serving = nullptr;
  static std::uint16_t port = [] {
    std::optional<server::Listener> listener = server::listenOnLoopback(0);
    FUZZ_CHECK(listener);
    std::uint16_t bound = listener->acceptor->local_endpoint().port();
    // A short header limit: a header left unfinished must not hold a run for long.
    serving = new server::ServeTask(
        server::startServeTask({echoHandler, std::chrono::seconds(3)}, std::move(*listener), nullptr));
    return bound;
  }();
  return port;
}

std::string expand(std::string_view input) {
  std::string out;
  for (std::size_t i = 0; i < input.size() && out.size() < kLargestInput; ++i) {
    if (static_cast<unsigned char>(input[i]) != 0xFF || i + 1 >= input.size()) {
      out += input[i];
    } else if (input[i + 1] == 0) {
      out += '\xFF';
      ++i;
    } else if (i + 2 < input.size()) {
      out.append(static_cast<unsigned char>(input[i + 1]) * std::size_t{1024}, input[i + 2]);
      i += 2;
    } else {
      ++i;
    }
  }
  return out;
}

// Sends everything, half-closes, and gives back all the server sent before it
// closed. Both directions at once: a server answering early must not stall us.
std::string exchangeBytes(std::string_view request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(serverPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  std::string received;
  std::size_t sent = 0;
  bool sending = true;
  auto deadline = Clock::now() + std::chrono::seconds(8);
  for (;;) {
    if (sending && sent == request.size()) {
      ::shutdown(fd, SHUT_WR);
      sending = false;
    }
    pollfd waiting{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The server ends every connection soon after the client's end of input.
    FUZZ_CHECK(left > 0 && ::poll(&waiting, 1, static_cast<int>(left)) > 0);
    if (waiting.revents & POLLOUT) {
      ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) sending = false;
    }
    if (waiting.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[16384];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
  }
  ::close(fd);
  return received;
}

struct Expected {
  // `unsettled`: bytes that never finish a header but are already malformed. A
  // parser given them at once says so; one fed them piece by piece (the server)
  // may look no further than the missing end of the header and wait: both a
  // refusal and silence are right.
  enum Kind { handled, refused, nothing, unsettled } kind = nothing;
  std::string method = {}, target = {};  // for handled
};

// A line of the header longer than a header field can hold.
bool hasOverlongLine(std::string_view bytes) {
  std::size_t end = bytes.find("\r\n\r\n");
  std::string_view header = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 2);
  for (std::size_t start = 0; start < header.size();) {
    std::size_t stop = header.find('\n', start);
    if (stop == std::string_view::npos) stop = header.size();
    if (stop - start > kLongestLine) return true;
    start = stop + 1;
  }
  return false;
}

// The first request as a parser given all of it at once sees it.
Expected firstRequest(std::string_view bytes) {
  Expected expected;
  // Empty lines before a request line are passed over (RFC 9112 section 2.2).
  while (bytes.starts_with("\r\n") || bytes.starts_with("\n")) bytes.remove_prefix(bytes[0] == '\r' ? 2 : 1);
  if (hasOverlongLine(bytes)) return {Expected::refused};
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
  boost::system::error_code error;
  try {
    parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
  } catch (const std::length_error&) {
    return {Expected::refused};  // the server must have refused it before parsing
  }
  if (error == http::error::need_more) return bytes.size() > kHeaderLimit ? Expected{Expected::refused} : Expected{};
  if (error) return {bytes.find("\r\n\r\n") == std::string_view::npos ? Expected::unsettled : Expected::refused};
  // A body length that cannot be known, and an HTTP/1.1 request without exactly
  // one Host, are refused (RFC 9112 sections 6.1, 6.3 and 3.2).
  const auto& request = parser.get();
  std::size_t hosts = request.count(http::field::host);
  bool coded = request.find(http::field::transfer_encoding) != request.end();
  if (hosts > 1 || (hosts == 0 && request.version() >= 11) || (coded && (request.version() < 11 || !parser.chunked())))
    return {Expected::refused};
  expected.kind = Expected::handled;
  expected.method = std::string(parser.get().method_string());
  expected.target = std::string(parser.get().target());
  return expected;
}

struct ReplyHead {
  unsigned status = 0;
  std::string method, target;
  std::size_t contentLength = 0;
  std::size_t headLength = 0;
};

std::optional<ReplyHead> readReplyHead(std::string_view bytes) {
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // the body is checked by length below
  boost::system::error_code error;
  std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
  if (error || !parser.is_header_done() || parser.get().version() != 11) return std::nullopt;
  ReplyHead head;
  head.status = parser.get().result_int();
  head.method = std::string(parser.get()["X-Method"]);
  head.target = std::string(parser.get()["X-Target"]);
  if (!parser.content_length()) return std::nullopt;  // every reply here declares its length
  head.contentLength = static_cast<std::size_t>(*parser.content_length());
  head.headLength = used;
  return head;
}

void checkReplies(std::string_view replies, const Expected& first) {
  if (first.kind == Expected::nothing) {
    FUZZ_CHECK(replies.empty());
    return;
  }
  for (bool isFirst = true; !replies.empty(); isFirst = false) {
    std::optional<ReplyHead> head = readReplyHead(replies);
    FUZZ_CHECK(head);
    replies.remove_prefix(head->headLength);
    if (head->status == 200) {
      // The echo handler's reply: no body.
      FUZZ_CHECK(head->contentLength == 0);
      if (isFirst) {
        FUZZ_CHECK(first.kind == Expected::handled);
        FUZZ_CHECK(head->method == hex(first.method) && head->target == hex(first.target));
      }
      continue;
    }
    // Refused bytes: the answer is the last thing on the connection; a HEAD
    // request gets its header only.
    FUZZ_CHECK(head->status == 400 || head->status == 414 || head->status == 431);
    if (isFirst) FUZZ_CHECK(first.kind == Expected::refused || first.kind == Expected::unsettled);
    FUZZ_CHECK(replies.empty() || replies.size() == head->contentLength);
    break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string request = expand(fuzzText(data, size));
  Expected first = firstRequest(request);
  std::string replies = exchangeBytes(request);
  checkReplies(replies, first);
  // A refused header is always answered, never dropped.
  if (first.kind == Expected::handled || first.kind == Expected::refused) FUZZ_CHECK(!replies.empty());
  return 0;
}
