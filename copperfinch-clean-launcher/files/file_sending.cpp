#include "file_sending.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <memory>
#include <vector>

#include "zero_copy.hpp"

namespace files {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = server::http;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string headerBytes(http::response<http::empty_body>& head) {
  http::response_serializer<http::empty_body> serializer(head);
  serializer.split(true);
  std::string bytes;
  boost::system::error_code error;
  while (!error && !serializer.is_header_done()) {
    serializer.next(error, [&](boost::system::error_code&, const auto& buffers) {
      bytes += beast::buffers_to_string(buffers);
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  return bytes;
}

asio::awaitable<bool> write(server::Exchange& exchange, std::array<asio::const_buffer, 2> buffers) {
  auto [error, written] = co_await asio::async_write(exchange.stream, buffers, kTuple);
  co_return !error;
}

// The reply's header block, with the status and the length of what follows.
std::string replyHead(server::Exchange& exchange, server::Reply reply, unsigned status, std::uint64_t length) {
  http::response<http::empty_body> head(std::move(reply.base()));
  head.version(11);
  head.result(status);
  head.keep_alive(exchange.keepAlive && !exchange.closeAfter);
  head.content_length(length);
  return headerBytes(head);
}

// Below this, copying the bytes costs less than the extra system call.
constexpr std::uint64_t kZeroCopyMinimum = 16 * 1024;

// A piece buffer lent from the serving thread's few kept ones. Allocating and
// freeing one for every reply costs far more than it seems: the C library hands
// the freed pages back to the system, and the next reply faults them in again.
class PieceBuffer {
 public:
  PieceBuffer() {
    auto& kept = keptBuffers();
    if (kept.empty()) {
      bytes_ = std::make_unique_for_overwrite<char[]>(kPieceSize);
    } else {
      bytes_ = std::move(kept.back());
      kept.pop_back();
    }
  }
  ~PieceBuffer() {
    auto& kept = keptBuffers();
    if (kept.size() < kKeptBuffers) kept.push_back(std::move(bytes_));
  }
  PieceBuffer(const PieceBuffer&) = delete;
  PieceBuffer& operator=(const PieceBuffer&) = delete;

  char* data() { return bytes_.get(); }

 private:
  static constexpr std::size_t kKeptBuffers = 8;
  static std::vector<std::unique_ptr<char[]>>& keptBuffers() {
    thread_local std::vector<std::unique_ptr<char[]>> kept;
    return kept;
  }
  std::unique_ptr<char[]> bytes_;
};

// Sends `pending` (header or multipart text) together with the first piece of the
// file's bytes [first, first + length), the rest in bounded pieces. False once the
// declared length can no longer be kept.
asio::awaitable<bool> sendFileBytes(server::Exchange& exchange, platform::OpenedFile& file, ByteRange range,
                                    std::string& pending) {
  if (range.length == 0) co_return true;
  if (range.length >= kZeroCopyMinimum && zeroCopyAvailable()) {
    bool sent = co_await sendFileZeroCopy(exchange.stream.socket(), pending, file, range.first, range.length);
    pending.clear();
    co_return sent;
  }
  PieceBuffer piece;
  for (std::uint64_t offset = range.first, remaining = range.length; remaining > 0;) {
    std::int64_t got = platform::readFileAt(file, offset, piece.data(), std::min<std::uint64_t>(remaining, kPieceSize));
    if (got <= 0) co_return false;
    offset += static_cast<std::uint64_t>(got);
    bool written =
        co_await write(exchange, {asio::buffer(pending), asio::buffer(piece.data(), static_cast<std::size_t>(got))});
    if (!written) co_return false;
    pending.clear();
    remaining -= static_cast<std::uint64_t>(got);
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> sendFileContent(server::Exchange& exchange, server::Reply reply, platform::OpenedFile& file,
                                      BodyPlan plan) {
  std::string pending = replyHead(exchange, std::move(reply), plan.status, plan.length);
  // GCC 12 miscompiles co_await inside ?:, hence the plain statements.
  bool sent = false;
  if (exchange.isHead() || plan.length == 0)
    sent = co_await write(exchange, {asio::buffer(pending), asio::const_buffer()});
  else
    sent = co_await sendFileBytes(exchange, file, {plan.first, plan.length}, pending);
  // Only closing tells the client that the declared length will not arrive.
  if (!sent) exchange.closeAfter = true;
}

asio::awaitable<void> sendMultipartContent(server::Exchange& exchange, server::Reply reply,
                                           platform::OpenedFile& file, const MultipartBody& body) {
  std::string pending = replyHead(exchange, std::move(reply), 206, body.length);
  if (exchange.isHead()) {
    bool written = co_await write(exchange, {asio::buffer(pending), asio::const_buffer()});
    if (!written) exchange.closeAfter = true;
    co_return;
  }
  // The body is made while it is sent: each part's text goes out with its first bytes.
  for (const MultipartPiece& part : body.pieces) {
    pending += part.head;
    bool sent = co_await sendFileBytes(exchange, file, part.range, pending);
    if (!sent) {
      exchange.closeAfter = true;
      co_return;
    }
  }
  pending += body.tail;
  bool written = co_await write(exchange, {asio::buffer(pending), asio::const_buffer()});
  if (!written) exchange.closeAfter = true;
}

}  // namespace files
