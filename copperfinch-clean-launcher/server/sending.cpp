#include "sending.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <limits>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <mutex>
#include <vector>

#include "browser_watch.hpp"
#include "framing.hpp"
#include "platform/reading_at_hand.hpp"
#include "pool_visit.hpp"
#include "reply_head.hpp"
#include "zero_copy.hpp"

namespace server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Socket = tcp::socket::native_handle_type;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Ranges shorter than this are copied into the buffer of the text around them:
// copying costs less than a system call of their own, or than sendfile.
constexpr std::uint64_t kCopiedBelow = 16 * 1024;
// Never more than about this much of a file is held in memory for one reply.
constexpr std::size_t kPieceSize = 128 * 1024;
// The most one run on the serving thread hands the socket: on loopback the writer
// pays for the copy (sendfile's too), and a run of megabytes (a large listing or
// file to a fast reader) would hold every other connection meanwhile. The rest
// goes out after the other connections' turn (docs/decisions/serving-thread.md).
constexpr std::size_t kDirectWriteMost = 256 * 1024;

}  // namespace

// A piece buffer lent from the process's few kept ones. Allocating and freeing
// one for every reply costs far more than it seems: the C library hands the
// freed pages back to the system, and the next reply faults them in again. Kept
// for the process, not per thread: a buffer is taken on a pool thread and often
// given back on the serving thread. See docs/decisions/send-loop.md.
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

Outgoing::Outgoing() = default;
Outgoing::Outgoing(Outgoing&&) noexcept = default;
Outgoing& Outgoing::operator=(Outgoing&&) noexcept = default;
Outgoing::~Outgoing() = default;

std::uint64_t knownLength(const Answer& answer) {
  if (answer.pieces.empty()) return answer.reply.body().size();
  std::uint64_t length = 0;
  for (const Piece& piece : answer.pieces) length += piece.text.size() + piece.length;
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

ReplyContext replyContext(const Exchange& exchange) {
  return {keepsConnection(exchange.connection), exchange.isHead()};
}

namespace {

// Appends the file's bytes [first, first + length) to `out`: false when the file
// ends before them, nothing when (at hand) they are not in memory.
std::optional<bool> appendFileBytes(Outgoing& out, Where where, std::uint64_t first, std::uint64_t length) {
  std::size_t at = out.text.size();
  out.text.resize(at + static_cast<std::size_t>(length));
  for (std::uint64_t done = 0; done < length;) {
    char* into = out.text.data() + at + done;
    std::optional<std::int64_t> got =
        platform::readFileBytes(out.file, first + done, into, length - done, where == Where::atHand);
    if (!got) {
      out.text.resize(at);
      return std::nullopt;
    }
    if (*got <= 0) return false;
    done += static_cast<std::uint64_t>(*got);
  }
  return true;
}

bool buffered(const Outgoing& out) {
  return out.textSent < out.text.size() || out.bodySent < out.body.size() || out.pieceSent < out.pieceFill;
}

std::array<asio::const_buffer, 2> bufferedBytes(Outgoing& out) {
  asio::const_buffer second = asio::buffer(out.body.data() + out.bodySent, out.body.size() - out.bodySent);
  if (out.piece) second = asio::buffer(out.piece->data() + out.pieceSent, out.pieceFill - out.pieceSent);
  return {asio::buffer(out.text.data() + out.textSent, out.text.size() - out.textSent), second};
}

void forgetBuffered(Outgoing& out) {
  out.text.clear();
  out.textSent = 0;
  out.bodySent = out.body.size();
  out.pieceFill = out.pieceSent = 0;
}

// Writes what is buffered until it is all gone, the socket is full or the run's
// budget is spent.
Step writeBuffered(Socket socket, Outgoing& out) {
  while (buffered(out)) {
    if (out.budget == 0) return Step::more;
    std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(out.budget, kDirectWriteMost));
    std::array<asio::const_buffer, 2> bytes = bufferedBytes(out);
    asio::const_buffer first = bytes[0];
    asio::const_buffer second = asio::buffer(bytes[1], most - std::min(most, first.size()));
    Written written = sendNow(socket, asio::buffer(first, most), second);
    if (written.outcome == Written::full) return Step::full;
    if (written.outcome == Written::failed) return Step::failed;
    out.started = true;
    out.budget -= std::min<std::uint64_t>(out.budget, written.bytes);
    std::size_t fromText = std::min(written.bytes, out.text.size() - out.textSent);
    out.textSent += fromText;
    if (out.piece) out.pieceSent += written.bytes - fromText;
    else out.bodySent += written.bytes - fromText;
  }
  forgetBuffered(out);
  return Step::done;
}

void takeNextPiece(Outgoing& out) {
  ++out.next;
  out.textTaken = false;
  out.rangeDone = 0;
}

// True while the file still has bytes for what is left to send.
bool fileLeft(const Outgoing& out) {
  for (std::size_t i = out.next; i < out.pieces.size(); ++i) {
    if (out.pieces[i].length > (i == out.next ? out.rangeDone : 0)) return true;
  }
  return false;
}

// A file is closed where its reads ran, once it has nothing more to give or the
// reply has failed: a close can wait on its drive as much as a read (a network
// drive, a virus scanner's check on close).
void closeWhenRead(Outgoing& out, Where where, Step step) {
  bool finished = step == Step::failed || !fileLeft(out);
  if (out.file.isOpen() && finished && (where == Where::mayWait || out.fileAtHand)) out.file = {};
}

// A large range with the system's zero copy: the buffered text goes first.
Step sendRangeZeroCopy(Socket socket, Outgoing& out, const Piece& piece) {
  if (out.budget == 0) return Step::more;
  out.text.erase(0, out.textSent);
  out.textSent = 0;
  std::uint64_t left = piece.length - out.rangeDone;
  RangeSent sent = sendFileRange(socket, out.text, out.file, piece.first + out.rangeDone, std::min(left, out.budget));
  out.started = out.started || sent.fileBytes > 0 || out.text.empty();
  out.rangeDone += sent.fileBytes;
  out.budget -= std::min(out.budget, sent.fileBytes);
  if (sent.outcome == RangeSent::full) return Step::full;
  if (sent.outcome == RangeSent::failed) return Step::failed;
  if (out.rangeDone < piece.length) return Step::more;
  takeNextPiece(out);
  return Step::done;
}

// A large range without it: the next piece's worth read into the piece buffer.
Step bufferRangePiece(Outgoing& out, Where where, const Piece& piece) {
  if (!out.piece) out.piece = std::make_unique<PieceBuffer>();
  std::uint64_t left = piece.length - out.rangeDone;
  std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceSize));
  std::uint64_t at = piece.first + out.rangeDone;
  std::optional<std::int64_t> got =
      platform::readFileBytes(out.file, at, out.piece->data(), size, where == Where::atHand);
  if (!got) return Step::wouldWait;
  if (*got <= 0) return Step::failed;
  out.pieceFill = static_cast<std::size_t>(*got);
  out.pieceSent = 0;
  out.rangeDone += static_cast<std::uint64_t>(*got);
  if (out.rangeDone == piece.length) takeNextPiece(out);
  return Step::done;
}

// Takes the current piece into what goes out; `flush` when the buffer is to be
// written before anything more is taken.
struct Taken {
  Step step = Step::done;
  bool flush = false;
};
Taken takePiece(Socket socket, Outgoing& out, Where where) {
  const Piece& piece = out.pieces[out.next];
  if (!out.textTaken) out.text += piece.text, out.textTaken = true;
  std::uint64_t left = piece.length - out.rangeDone;
  if (left == 0) {
    takeNextPiece(out);
  } else if (where == Where::atHand && !out.fileAtHand) {
    return {Step::wouldWait};
  } else if (piece.length < kCopiedBelow) {
    std::optional<bool> read = appendFileBytes(out, where, piece.first, piece.length);
    if (!read) return {Step::wouldWait};
    if (!*read) return {Step::failed};
    takeNextPiece(out);
  } else if (zeroCopyAvailable()) {
    // Only what this run may send is asked about: the kernel counts page by page.
    if (where == Where::atHand &&
        !platform::isAtHand(out.file, piece.first + out.rangeDone, std::min<std::uint64_t>(left, out.budget))) {
      return {Step::wouldWait};
    }
    return {sendRangeZeroCopy(socket, out, piece)};
  } else {
    if (buffered(out) && out.pieceSent < out.pieceFill) return {Step::done, true};
    Step read = bufferRangePiece(out, where, piece);
    return {read, read == Step::done};
  }
  return {Step::done, out.text.size() - out.textSent >= kPieceSize};
}

// Room in the head's buffer for the small ranges that will follow it there.
std::size_t roomForSmallRanges(const std::vector<Piece>& pieces) {
  std::size_t room = 0;
  for (const Piece& piece : pieces) {
    if (piece.length >= kCopiedBelow || room + piece.length > kPieceSize) break;
    room += piece.text.size() + static_cast<std::size_t>(piece.length);
  }
  return room;
}

}  // namespace

Outgoing startOutgoing(const ReplyContext& context, Answer answer, bool fileAtHand) {
  Outgoing out;
  Reply& reply = answer.reply;
  Framing framing = frameReply(reply.result_int(), knownLength(answer), context.isHead, true);
  bool text = answer.pieces.empty();
  out.text = replyHead(context.keepAlive, reply, reply.result_int(), framing.contentLength,
                       text ? 0 : roomForSmallRanges(answer.pieces));
  if (framing.sendsBody && text) out.body = std::move(reply.body());
  if (framing.sendsBody && !text) out.pieces = std::move(answer.pieces);
  out.file = std::move(answer.file);
  out.fileAtHand = fileAtHand;
  return out;
}

namespace {

Step sendPieces(Socket socket, Outgoing& out, Where where) {
  for (;;) {
    if (out.next == out.pieces.size()) return writeBuffered(socket, out);
    Taken taken = takePiece(socket, out, where);
    if (taken.step != Step::done) return taken.step;
    if (!taken.flush) continue;
    Step written = writeBuffered(socket, out);
    if (written != Step::done) return written;
  }
}

}  // namespace

Step sendSome(Socket socket, Outgoing& out, Where where) {
  out.budget = where == Where::atHand ? kDirectWriteMost : std::numeric_limits<std::uint64_t>::max();
  Step step = sendPieces(socket, out, where);
  closeWhenRead(out, where, step);
  return step;
}

namespace {

// What is left in the buffer when the socket filled goes out by an asynchronous
// write; a full socket with nothing buffered (zero copy) waits for room.
asio::awaitable<bool> waitForRoom(Connection& connection, Outgoing& out) {
  if (buffered(out)) {
    bool sent = co_await sendBytes(connection, bufferedBytes(out));
    forgetBuffered(out);
    co_return sent;
  }
  auto [error] = co_await connection.stream.socket().async_wait(tcp::socket::wait_write, kTuple);
  co_return !error;
}

// A run that reads what may wait for the drive, on the pool.
asio::awaitable<Step> sendFromPool(Connection& connection, Outgoing& out) {
  Socket socket = connection.stream.socket().native_handle();
  std::optional<Step> step = co_await visitPool(connection, [&out, socket](SocketTurn& turn) {
    if (!turn.take()) return Step::failed;
    Step sent = sendSome(socket, out, Where::mayWait);
    turn.give();
    return sent;
  });
  co_return step.value_or(Step::failed);
}

// A file left open by a failed reply: closed on the pool, ahead of other work,
// unless it was opened at hand.
void closeFile(Connection& connection, Outgoing& out) {
  if (!out.file.isOpen()) return;
  if (out.fileAtHand || !connection.pool) return void(out.file = {});
  connection.pool->post(Job([file = std::move(out.file)] {}), true);
}

}  // namespace

asio::awaitable<void> deliver(Connection& connection, Outgoing& out, Step step) {
  for (;;) {
    if (out.started) connection.replyStarted = true;
    if (step == Step::wouldWait) {
      step = co_await sendFromPool(connection, out);
    } else if (step == Step::full) {
      bool room = co_await waitForRoom(connection, out);
      step = room ? sendSome(connection.stream.socket().native_handle(), out, Where::atHand) : Step::failed;
    } else if (step == Step::more) {
      co_await asio::post(connection.stream.get_executor(), asio::use_awaitable);
      step = sendSome(connection.stream.socket().native_handle(), out, Where::atHand);
    } else {
      break;
    }
  }
  if (out.started) connection.replyStarted = true;
  closeFile(connection, out);
  // Only closing tells the client that the declared length will not arrive.
  if (step != Step::done) connection.closeAfter = true;
}

namespace {

bool isHttp11(const Exchange& exchange) { return exchange.request().version() >= 11; }

// An answer as it arrives: the head waits for the first bytes so that both leave
// in one write; the bytes are counted against the declared length.
struct Arriving {
  Framing framing;
  std::string head;
  ChunkWriter chunks;
  std::uint64_t written = 0;
  bool delivered = false;  // every byte promised has been written
  bool cut = false;        // the source gave more or less than it declared
};

// Frames and writes one arrival. A failed one's bytes still go out, with the head
// if it has not gone yet, so that the browser sees the status and the body up to
// where it broke. True to go on.
asio::awaitable<bool> writeArrival(Connection& connection, Arriving& arriving, Arrival& arrival) {
  const std::optional<std::uint64_t>& promised = arriving.framing.contentLength;
  std::string& bytes = arrival.bytes;
  bool last = arrival.end || (!arrival.failed && bytes.empty());
  if (promised && bytes.size() > *promised - arriving.written) {
    bytes.resize(static_cast<std::size_t>(*promised - arriving.written));
    arriving.cut = true;
  }
  if (last && !arrival.failed && promised && arriving.written + bytes.size() != *promised) arriving.cut = true;
  std::string prefix = std::move(arriving.head);
  arriving.head.clear();
  std::string suffix;
  if (arriving.framing.kind == Framing::chunks) {
    prefix += chunkPrefix(arriving.chunks, bytes.size());
    if (last && !arrival.failed) suffix = chunkEnd(arriving.chunks);
  }
  bool sent = true;
  if (!prefix.empty() || !bytes.empty()) sent = co_await sendBytes(connection, {asio::buffer(prefix), asio::buffer(bytes)});
  if (sent && !suffix.empty()) sent = co_await sendBytes(connection, {asio::buffer(suffix), asio::const_buffer()});
  arriving.written += bytes.size();
  if (sent && !arrival.failed && (last || arriving.written == promised)) arriving.delivered = true;
  co_return sent && !last && !arriving.cut && !arrival.failed;
}

asio::awaitable<void> sendArriving(Exchange& exchange, Answer& answer) {
  Connection& connection = exchange.connection;
  Arriving arriving;
  // Once every byte promised is written, the browser leaving is no reason to
  // abandon what feeds the answer (for the relay, a pooled connection).
  BrowserWatch watch = watchBrowser(connection, [&arriving, gone = answer.browserGone] {
    if (!arriving.delivered && gone) gone();
  });
  Arrival arrival = co_await answer.arriving();
  Reply head = arrival.head ? std::move(*arrival.head) : Reply();
  arriving.framing = frameReply(head.result_int(), arrival.length, exchange.isHead(), isHttp11(exchange));
  if (arriving.framing.kind == Framing::chunks) head.set(http::field::transfer_encoding, "chunked");
  if (arriving.framing.kind == Framing::close) connection.closeAfter = true;
  arriving.head = replyHead(exchange, head, head.result_int(), arriving.framing.contentLength, 0);
  if (!arriving.framing.sendsBody) {
    arriving.delivered = true;
    stopWatching(watch, connection);
    co_await sendBytes(connection, {asio::buffer(arriving.head), asio::const_buffer()});
    co_return;
  }
  for (bool more = co_await writeArrival(connection, arriving, arrival); more;) {
    Arrival next = co_await answer.arriving();
    more = co_await writeArrival(connection, arriving, next);
  }
  stopWatching(watch, connection);
  // A body cut short can only be told by the close.
  if (!arriving.delivered || arriving.cut) connection.closeAfter = true;
}

}  // namespace

asio::awaitable<void> sendAnswer(Exchange& exchange, Answer answer, bool fileAtHand) {
  if (answer.arriving) {
    co_await sendArriving(exchange, answer);
    co_return;
  }
  Outgoing out = startOutgoing(replyContext(exchange), std::move(answer), fileAtHand);
  Step step = sendSome(exchange.connection.stream.socket().native_handle(), out, Where::atHand);
  co_await deliver(exchange.connection, out, step);
}

}  // namespace server
