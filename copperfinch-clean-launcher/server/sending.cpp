#include "sending.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <mutex>
#include <vector>

#include "aside.hpp"
#include "browser_watch.hpp"
#include "framing.hpp"
#include "reply_head.hpp"
#include "zero_copy.hpp"

namespace server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Ranges shorter than this are copied into the buffer of the text around them:
// copying costs less than a system call of their own, or than sendfile.
constexpr std::uint64_t kCopiedBelow = 16 * 1024;
// Never more than about this much of a file is held in memory for one reply.
constexpr std::size_t kPieceSize = 128 * 1024;
// The most one write on the serving thread hands the system at once: on loopback
// the copy into the socket costs the writer, and a write of megabytes (a large
// listing) held every other connection for 10 ms. The rest goes out through the
// scheduler, a little at a time, between the other connections' work.
constexpr std::size_t kDirectWriteMost = 256 * 1024;
// A text body from this size on is written by the processor pool (sendTextAside).
constexpr std::size_t kWrittenAsideFrom = kDirectWriteMost;

}  // namespace

// A piece buffer lent from the process's few kept ones. Allocating and freeing
// one for every reply costs far more than it seems: the C library hands the
// freed pages back to the system, and the next reply faults them in again. Kept
// for the process, not per thread: a buffer is taken on a file worker and often
// given back on the serving thread.
class PieceBuffer {
 public:
  PieceBuffer() {
    Kept& kept = keptBuffers();
    {
      std::lock_guard lock(kept.mutex);
      if (!kept.buffers.empty()) {
        bytes_ = std::move(kept.buffers.back());
        kept.buffers.pop_back();
      }
    }
    if (!bytes_) bytes_ = std::make_unique_for_overwrite<char[]>(kPieceSize);
  }
  ~PieceBuffer() {
    Kept& kept = keptBuffers();
    std::lock_guard lock(kept.mutex);
    if (kept.buffers.size() < kKeptBuffers) kept.buffers.push_back(std::move(bytes_));
  }
  PieceBuffer(const PieceBuffer&) = delete;
  PieceBuffer& operator=(const PieceBuffer&) = delete;

  char* data() { return bytes_.get(); }

 private:
  static constexpr std::size_t kKeptBuffers = 8;
  struct Kept {
    std::mutex mutex;
    std::vector<std::unique_ptr<char[]>> buffers;
  };
  static Kept& keptBuffers() {
    static Kept kept;
    return kept;
  }
  std::unique_ptr<char[]> bytes_;
};

FileSending::FileSending() = default;
FileSending::FileSending(FileSending&&) noexcept = default;
FileSending::~FileSending() = default;

std::uint64_t bodyLength(const FileBody& body) {
  std::uint64_t length = 0;
  for (const FilePiece& piece : body.pieces) length += piece.text.size() + piece.length;
  return length;
}

asio::awaitable<bool> sendBytes(Connection& connection, std::array<asio::const_buffer, 2> bytes) {
  // The socket does not block (see serveConnection), so a write that finds no
  // room returns at once; only then does the send wait. Writing here rather than
  // through an asynchronous write saves a trip through the scheduler.
  connection.replyStarted = true;
  boost::system::error_code error;
  std::size_t written = connection.stream.socket().write_some(beast::buffers_prefix(kDirectWriteMost, bytes), error);
  bool sent = !error || error == asio::error::would_block;
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(bytes);
  if (sent) rest.consume(written);
  if (sent && beast::buffer_bytes(rest) > 0) {
    auto [waitError, n] = co_await asio::async_write(connection.stream.socket(), rest, kTuple);
    sent = !waitError;
  }
  if (!sent) connection.closeAfter = true;
  co_return sent;
}

namespace {

// Appends the file's bytes [first, first + length) to `out`. False when the
// file ends before them.
bool appendFileBytes(platform::OpenedFile& file, std::uint64_t first, std::uint64_t length, std::string& out) {
  std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(length));
  for (std::uint64_t done = 0; done < length;) {
    std::int64_t got = platform::readFileAt(file, first + done, out.data() + at + done, length - done);
    if (got <= 0) return false;
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool buffered(const FileSending& sending) {
  return sending.textSent < sending.text.size() || sending.pieceSent < sending.pieceFill;
}

std::array<asio::const_buffer, 2> bufferedBytes(FileSending& sending) {
  asio::const_buffer piece;
  if (sending.piece) piece = asio::buffer(sending.piece->data() + sending.pieceSent, sending.pieceFill - sending.pieceSent);
  return {asio::buffer(sending.text.data() + sending.textSent, sending.text.size() - sending.textSent), piece};
}

void forgetBuffered(FileSending& sending) {
  sending.text.clear();
  sending.textSent = 0;
  sending.pieceFill = sending.pieceSent = 0;
}

// Writes what is buffered until it is all gone or the socket is full.
FileStep writeBuffered(tcp::socket& socket, FileSending& sending) {
  while (buffered(sending)) {
    boost::system::error_code error;
    std::size_t n = socket.write_some(bufferedBytes(sending), error);
    if (error == asio::error::would_block) return FileStep::full;
    if (error) return FileStep::failed;
    std::size_t fromText = std::min(n, sending.text.size() - sending.textSent);
    sending.textSent += fromText;
    sending.pieceSent += n - fromText;
  }
  forgetBuffered(sending);
  return FileStep::done;
}

void takeNextPiece(FileSending& sending) {
  ++sending.next;
  sending.textTaken = false;
  sending.rangeDone = 0;
}

// A large range with the system's zero copy: the buffered text goes first.
FileStep sendRangeZeroCopy(tcp::socket& socket, FileBody& body, FileSending& sending, const FilePiece& piece) {
  sending.text.erase(0, sending.textSent);
  sending.textSent = 0;
  RangeSent sent = sendFileRange(socket.native_handle(), sending.text, body.file, piece.first + sending.rangeDone,
                                 piece.length - sending.rangeDone);
  sending.rangeDone += sent.fileBytes;
  if (sent.outcome == RangeSent::full) return FileStep::full;
  if (sent.outcome == RangeSent::failed) return FileStep::failed;
  takeNextPiece(sending);
  return FileStep::done;
}

// A large range without it: the next piece's worth read into the piece buffer.
bool bufferRangePiece(FileBody& body, FileSending& sending, const FilePiece& piece) {
  if (!sending.piece) sending.piece = std::make_unique<PieceBuffer>();
  std::uint64_t left = piece.length - sending.rangeDone;
  std::int64_t got = platform::readFileAt(body.file, piece.first + sending.rangeDone, sending.piece->data(),
                                          static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceSize)));
  if (got <= 0) return false;
  sending.pieceFill = static_cast<std::size_t>(got);
  sending.pieceSent = 0;
  sending.rangeDone += static_cast<std::uint64_t>(got);
  if (sending.rangeDone == piece.length) takeNextPiece(sending);
  return true;
}

// Takes the current piece into what goes out. True when the buffer is to be
// written before anything more is taken.
struct Taken {
  FileStep step = FileStep::done;
  bool flush = false;
};
Taken takePiece(tcp::socket& socket, FileBody& body, FileSending& sending) {
  const FilePiece& piece = body.pieces[sending.next];
  if (!sending.textTaken) sending.text += piece.text, sending.textTaken = true;
  if (piece.length == sending.rangeDone) {
    takeNextPiece(sending);
  } else if (piece.length < kCopiedBelow) {
    if (!appendFileBytes(body.file, piece.first, piece.length, sending.text)) return {FileStep::failed};
    takeNextPiece(sending);
  } else if (zeroCopyAvailable()) {
    return {sendRangeZeroCopy(socket, body, sending, piece)};
  } else {
    if (!bufferRangePiece(body, sending, piece)) return {FileStep::failed};
    return {FileStep::done, true};
  }
  return {FileStep::done, sending.text.size() - sending.textSent >= kPieceSize};
}

}  // namespace

bool loadSmallRanges(FileBody& body) {
  // Without zero copy a range's bytes pass through memory anyway: read here, on
  // the file worker that opened the file, they spare the reply two more trips
  // to a worker (one to read them, one to close the file).
  const std::uint64_t largeFrom = zeroCopyAvailable() ? kCopiedBelow : kPieceSize + 1;
  std::size_t loaded = 0;
  for (FilePiece& piece : body.pieces) {
    if (piece.length == 0) continue;
    if (piece.length >= largeFrom || loaded + piece.length > kPieceSize) return true;
    std::size_t textSize = piece.text.size();
    if (!appendFileBytes(body.file, piece.first, piece.length, piece.text)) {
      piece.text.resize(textSize);  // sending finds the file short again and stops
      return false;
    }
    loaded += static_cast<std::size_t>(piece.length);
    piece.length = 0;
  }
  return true;
}

bool needsFile(const FileBody& body) {
  return std::any_of(body.pieces.begin(), body.pieces.end(), [](const FilePiece& piece) { return piece.length > 0; });
}

FileStep sendSomeOfFile(tcp::socket& socket, FileBody& body, FileSending& sending) {
  for (;;) {
    if (sending.next == body.pieces.size()) return writeBuffered(socket, sending);
    Taken taken = takePiece(socket, body, sending);
    if (taken.step != FileStep::done) return taken.step;
    if (!taken.flush) continue;
    FileStep written = writeBuffered(socket, sending);
    if (written != FileStep::done) return written;
  }
}

namespace {

bool isHttp11(const Exchange& exchange) { return exchange.request().version() >= 11; }

using TextLeft = beast::buffers_suffix<std::array<asio::const_buffer, 2>>;

// Writes until everything is written or the socket is full (would_block).
boost::system::error_code writeWhileRoom(tcp::socket& socket, TextLeft& rest) {
  boost::system::error_code error;
  while (!error && beast::buffer_bytes(rest) > 0) rest.consume(socket.write_some(rest, error));
  return error;
}

// A large text is copied into the socket by the processor pool, below the
// serving thread's priority: on loopback the writer pays for that copy, which
// for six listings of 200,000 names took the serving thread 90 ms.
asio::awaitable<void> sendTextAside(Connection& connection, std::array<asio::const_buffer, 2> bytes) {
  connection.replyStarted = true;
  TextLeft rest(bytes);
  tcp::socket& socket = connection.stream.socket();
  for (;;) {
    auto error = co_await runOnProcessors(connection.aside, [&] { return writeWhileRoom(socket, rest); });
    if (!error) co_return;
    if (error != asio::error::would_block) break;
    auto [waitError] = co_await socket.async_wait(tcp::socket::wait_write, kTuple);
    if (waitError) break;
  }
  connection.closeAfter = true;
}

asio::awaitable<void> sendText(Exchange& exchange, Reply& reply) {
  Framing framing = frameReply(reply.result_int(), reply.body().size(), exchange.isHead(), true);
  std::string head = replyHead(exchange, reply, reply.result_int(), framing.contentLength, 0);
  asio::const_buffer body = framing.sendsBody ? asio::buffer(reply.body()) : asio::const_buffer();
  if (exchange.connection.aside && body.size() >= kWrittenAsideFrom) {
    co_await sendTextAside(exchange.connection, {asio::buffer(head), body});
  } else {
    co_await sendBytes(exchange.connection, {asio::buffer(head), body});
  }
}

// What is left in the buffer when the socket filled goes out by an asynchronous
// write; a full socket with nothing buffered (zero copy) waits for room.
asio::awaitable<bool> waitForRoom(Connection& connection, FileSending& sending) {
  if (buffered(sending)) {
    bool sent = co_await sendBytes(connection, bufferedBytes(sending));
    forgetBuffered(sending);
    co_return sent;
  }
  auto [error] = co_await connection.stream.socket().async_wait(tcp::socket::wait_write, kTuple);
  co_return !error;
}

// Closing a file can wait on its drive too (a network drive, a virus scanner's
// check on close).
void closeOnFileWorkers(Connection& connection, platform::OpenedFile file) {
  if (connection.aside && file.isOpen()) connection.aside->files.post(Job([file = std::move(file)] {}));
}

// True while the file still has bytes for what is left to send.
bool fileLeft(const FileBody& body, const FileSending& sending) {
  for (std::size_t i = sending.next; i < body.pieces.size(); ++i) {
    if (body.pieces[i].length > (i == sending.next ? sending.rangeDone : 0)) return true;
  }
  return false;
}

asio::awaitable<void> sendFile(Exchange& exchange, Reply& reply, FileBody& body) {
  Connection& connection = exchange.connection;
  std::uint64_t length = bodyLength(body);
  Framing framing = frameReply(reply.result_int(), length, exchange.isHead(), true);
  if (!framing.sendsBody) body.pieces.clear();
  FileSending sending;
  std::size_t room = needsFile(body) ? 0 : static_cast<std::size_t>(length);
  sending.text = replyHead(exchange, reply, reply.result_int(), framing.contentLength, room);
  connection.replyStarted = true;
  bool sent = false;
  for (;;) {
    // GCC 12 miscompiles co_await inside && and ||, hence the plain statements.
    // The file's own calls (sendfile, reads) may be held by a slow drive, so
    // they run on the file workers; what is already in memory goes out here.
    FileStep step = FileStep::failed;
    tcp::socket& socket = connection.stream.socket();
    if (fileLeft(body, sending)) {
      step = co_await runOnFileWorkers(connection.aside, [&] { return sendSomeOfFile(socket, body, sending); });
    } else {
      step = sendSomeOfFile(socket, body, sending);
    }
    sent = step == FileStep::done;
    if (step != FileStep::full) break;
    bool waited = co_await waitForRoom(connection, sending);
    if (!waited) break;
  }
  closeOnFileWorkers(connection, std::move(body.file));
  // Only closing tells the client that the declared length will not arrive.
  if (!sent) connection.closeAfter = true;
}

// The relay's reply as it arrives: the head waits for the first piece so that
// both leave in one write; the pieces are counted against the declared length.
struct StreamDelivery {
  Framing framing;
  std::string head;
  ChunkWriter chunks;
  std::uint64_t written = 0;
  bool delivered = false;  // every byte promised has been written
  bool cut = false;        // the service sent more or less than it declared
};

// Frames and writes one piece: an empty one that did not fail ends the body. A
// failed piece's bytes still go out, with the head if it has not gone yet, so
// that the browser sees the status and the body up to where it broke.
asio::awaitable<bool> writePiece(Connection& connection, StreamDelivery& delivery, StreamPiece& piece) {
  const std::optional<std::uint64_t>& promised = delivery.framing.contentLength;
  std::string& bytes = piece.bytes;
  bool last = !piece.failed && bytes.empty();
  if (promised && bytes.size() > *promised - delivery.written) {
    bytes.resize(static_cast<std::size_t>(*promised - delivery.written));
    delivery.cut = true;
  }
  if (last && promised && delivery.written != *promised) delivery.cut = true;
  std::string prefix = std::move(delivery.head);
  delivery.head.clear();
  if (delivery.framing.kind == Framing::chunks) {
    prefix += chunkPrefix(delivery.chunks, bytes.size());
    if (last) prefix += chunkEnd(delivery.chunks);
  }
  if (prefix.empty() && bytes.empty()) co_return false;
  bool sent = co_await sendBytes(connection, {asio::buffer(prefix), asio::buffer(bytes)});
  delivery.written += bytes.size();
  if (sent && (last || delivery.written == promised)) delivery.delivered = true;
  co_return sent && !last && !delivery.cut && !piece.failed;
}

asio::awaitable<void> sendStream(Exchange& exchange, Reply& reply, StreamBody& stream) {
  Connection& connection = exchange.connection;
  StreamDelivery delivery;
  delivery.framing = frameReply(reply.result_int(), stream.length, exchange.isHead(), isHttp11(exchange));
  if (delivery.framing.kind == Framing::chunks) reply.set(http::field::transfer_encoding, "chunked");
  if (delivery.framing.kind == Framing::close) connection.closeAfter = true;
  delivery.head = replyHead(exchange, reply, reply.result_int(), delivery.framing.contentLength, 0);
  if (!delivery.framing.sendsBody) {
    co_await sendBytes(connection, {asio::buffer(delivery.head), asio::const_buffer()});
    co_return;
  }
  // Once every byte promised is written, the browser leaving is no reason to
  // abandon what feeds the stream (for the relay, a pooled connection).
  BrowserWatch watch = watchBrowser(connection, [&delivery, gone = stream.browserGone] {
    if (!delivery.delivered && gone) gone();
  });
  for (bool more = true; more;) {
    StreamPiece piece = co_await stream.next();
    more = co_await writePiece(connection, delivery, piece);
  }
  stopWatching(watch, connection);
  // A body cut short can only be told by the close.
  if (!delivery.delivered || delivery.cut) connection.closeAfter = true;
}

// A large text made aside (the listing of a huge folder) is freed aside too: the
// C runtime may tidy the heap it came from on that free, which took the serving
// thread up to 50 ms after a listing of 200,000 names.
constexpr std::size_t kFreedAsideFrom = 256 * 1024;

void freeAside(Connection& connection, std::string text) {
  if (connection.aside && text.capacity() >= kFreedAsideFrom) {
    asio::post(connection.aside->processor, [text = std::move(text)] {});
  }
}

// Waits for a pending answer while watching the browser.
asio::awaitable<Answer> settle(Exchange& exchange, PendingBody& pending) {
  BrowserWatch watch = watchBrowser(exchange.connection, pending.browserGone);
  Answer answer = co_await pending.settle();
  stopWatching(watch, exchange.connection);
  co_return answer;
}

}  // namespace

asio::awaitable<void> sendAnswer(Exchange& exchange, Answer answer) {
  while (auto* pending = std::get_if<PendingBody>(&answer.body)) {
    Answer settled = co_await settle(exchange, *pending);
    answer = std::move(settled);
  }
  if (auto* text = std::get_if<TextToMake>(&answer.body)) {
    answer.reply.body() = co_await runOnProcessors(exchange.connection.aside, std::move(text->make));
    answer.body = TextBody{};
  }
  if (auto* file = std::get_if<FileBody>(&answer.body)) {
    co_await sendFile(exchange, answer.reply, *file);
  } else if (auto* stream = std::get_if<StreamBody>(&answer.body)) {
    co_await sendStream(exchange, answer.reply, *stream);
  } else {
    co_await sendText(exchange, answer.reply);
    freeAside(exchange.connection, std::move(answer.reply.body()));
  }
}

}  // namespace server
