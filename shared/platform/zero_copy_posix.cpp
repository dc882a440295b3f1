// Zero-copy sending in the POSIX stand-in: sendfile, with MSG_MORE on the text
// before it. Both are Linux's, where the stand-in is built.
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <csignal>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "zero_copy.hpp"

namespace platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// sendfile moves at most about this much per call anyway.
constexpr std::uint64_t kMaxPerCall = 1 << 30;

// MSG_MORE holds the text back until the file's bytes follow, so a small reply
// still leaves in one segment although TCP_NODELAY is set. The socket does not
// block: the text is sent at once, waiting only when there is no room.
asio::awaitable<bool> sendHeldBack(tcp::socket& socket, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(socket.native_handle(), text.data(), text.size(), MSG_MORE | MSG_NOSIGNAL);
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      auto [waited] = co_await socket.async_wait(tcp::socket::wait_write, kTuple);
      if (waited) co_return false;
    } else if (n == 0 || errno != EINTR) {
      co_return false;
    }
  }
  co_return true;
}

// sendfile has no MSG_NOSIGNAL: a client gone away would raise SIGPIPE, which
// ends the process. Blocked on the sending thread, it only stays pending there,
// while sendfile still fails with EPIPE. No child is started from that thread.
void keepBrokenPipesQuiet() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  blocked = true;
}

}  // namespace

bool zeroCopyAvailable() { return true; }

asio::awaitable<bool> sendFileZeroCopy(tcp::socket& socket, std::string_view prefix, OpenedFile& file,
                                       std::uint64_t offset, std::uint64_t length) {
  boost::system::error_code error;
  if (!socket.non_blocking() && !socket.native_non_blocking()) socket.native_non_blocking(true, error);
  if (error) co_return false;
  bool held = co_await sendHeldBack(socket, prefix);
  if (!held) co_return false;
  keepBrokenPipesQuiet();
  int in = static_cast<int>(file.native());
  while (length > 0) {
    off_t at = static_cast<off_t>(offset);
    ssize_t n = ::sendfile(socket.native_handle(), in, &at, std::min(length, kMaxPerCall));
    if (n > 0) {
      offset += static_cast<std::uint64_t>(n);
      length -= static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      co_return false;  // the file is shorter than it was
    } else if (errno != EINTR) {
      if (errno != EAGAIN) co_return false;
      auto [waited] = co_await socket.async_wait(tcp::socket::wait_write, kTuple);
      if (waited) co_return false;
    }
  }
  co_return true;
}

}  // namespace platform
