#include "file_sending.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <memory>
#include <vector>

#include "platform/zero_copy.hpp"
#include "server/reply_head.hpp"

namespace files {
namespace {

namespace asio = boost::asio;

// Ranges shorter than this are copied into the buffer of the text around them:
// copying costs less than a system call of their own, or than sendfile.
constexpr std::uint64_t kCopiedBelow = 16 * 1024;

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

// Appends the file's bytes [first, first + length) to `pending`. False when the
// file ends before them.
bool appendFileBytes(platform::OpenedFile& file, ByteRange range, std::string& pending) {
  std::size_t at = pending.size();
  pending.resize(at + static_cast<std::size_t>(range.length));
  for (std::uint64_t done = 0; done < range.length;) {
    std::int64_t got = platform::readFileAt(file, range.first + done, pending.data() + at + done, range.length - done);
    if (got <= 0) return false;
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool travelsInPending(ByteRange range) { return range.length < kCopiedBelow; }

// Sends `pending` (header or multipart text) followed by the file's bytes of a
// range too large to travel in it, in bounded pieces unless the system copies
// them itself. Empties `pending`. False once the declared length can no longer
// be kept.
asio::awaitable<bool> sendLargeRange(server::Exchange& exchange, platform::OpenedFile& file, ByteRange range,
                                     std::string& pending) {
  if (platform::zeroCopyAvailable()) {
    bool sent = co_await platform::sendFileZeroCopy(exchange.stream.socket(), pending, file, range.first, range.length);
    pending.clear();
    co_return sent;
  }
  PieceBuffer piece;
  for (std::uint64_t offset = range.first, remaining = range.length; remaining > 0;) {
    std::int64_t got = platform::readFileAt(file, offset, piece.data(), std::min<std::uint64_t>(remaining, kPieceSize));
    if (got <= 0) co_return false;
    offset += static_cast<std::uint64_t>(got);
    bool written = co_await server::sendBytes(
        exchange, {asio::buffer(pending), asio::buffer(piece.data(), static_cast<std::size_t>(got))});
    if (!written) co_return false;
    pending.clear();
    remaining -= static_cast<std::uint64_t>(got);
  }
  co_return true;
}

// Adds one range's bytes to what goes out: into `pending` when they are few,
// sending `pending` once it holds a piece's worth; otherwise straight away.
asio::awaitable<bool> sendFileBytes(server::Exchange& exchange, platform::OpenedFile& file, ByteRange range,
                                    std::string& pending) {
  if (!travelsInPending(range)) co_return co_await sendLargeRange(exchange, file, range, pending);
  if (!appendFileBytes(file, range, pending)) co_return false;
  if (pending.size() < kPieceSize) co_return true;
  bool written = co_await server::sendBytes(exchange, {asio::buffer(pending), asio::const_buffer()});
  pending.clear();
  co_return written;
}

}  // namespace

asio::awaitable<void> sendFileContent(server::Exchange& exchange, const server::Reply& reply,
                                      platform::OpenedFile& file, BodyPlan plan) {
  ByteRange range{plan.first, plan.length};
  bool withBody = !exchange.isHead() && range.length > 0;
  bool inPending = withBody && travelsInPending(range);
  std::string pending = server::replyHead(exchange, reply, plan.status, range.length,
                                  inPending ? static_cast<std::size_t>(range.length) : 0);
  bool sent = true;
  // A small file is read into the header's buffer and leaves with it, without
  // another coroutine frame.
  if (inPending)
    sent = appendFileBytes(file, range, pending);
  else if (withBody)
    sent = co_await sendLargeRange(exchange, file, range, pending);
  if (sent && !pending.empty()) sent = co_await server::sendBytes(exchange, {asio::buffer(pending), asio::const_buffer()});
  // Only closing tells the client that the declared length will not arrive.
  if (!sent) server::endAfterReply(exchange);
}

asio::awaitable<void> sendMultipartContent(server::Exchange& exchange, const server::Reply& reply,
                                           platform::OpenedFile& file, const MultipartBody& body) {
  std::string pending = server::replyHead(exchange, reply, 206, body.length, 0);
  bool sent = true;
  if (!exchange.isHead()) {
    // The body is made while it is sent: each part's text goes out with its bytes.
    for (const MultipartPiece& part : body.pieces) {
      pending += part.head;
      sent = co_await sendFileBytes(exchange, file, part.range, pending);
      if (!sent) break;
    }
    pending += body.tail;
  }
  if (sent) sent = co_await server::sendBytes(exchange, {asio::buffer(pending), asio::const_buffer()});
  if (!sent) server::endAfterReply(exchange);
}

}  // namespace files
