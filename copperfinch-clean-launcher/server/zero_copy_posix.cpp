// Zero-copy sending on POSIX: sendfile, with MSG_MORE on the text before it.
// Both are Linux's, where the stand-in is built.
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "zero_copy.hpp"

namespace server {
namespace {

// sendfile moves at most about this much per call anyway.
constexpr std::uint64_t kMaxPerCall = 1 << 30;

enum class Step { sent, full, failed };

// MSG_MORE holds the text back until the file's bytes follow, so a small reply
// still leaves in one segment although TCP_NODELAY is set.
Step sendHeldBack(int socket, std::string& text) {
  while (!text.empty()) {
    ssize_t n = ::send(socket, text.data(), text.size(), MSG_MORE | MSG_NOSIGNAL);
    if (n > 0) text.erase(0, static_cast<std::size_t>(n));
    else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::full;
    else if (n == 0 || errno != EINTR) return Step::failed;
  }
  return Step::sent;
}

// sendfile has no MSG_NOSIGNAL: a client gone away would raise SIGPIPE, which
// ends the process. Blocked on the sending thread, it only stays pending there,
// while sendfile still fails with EPIPE. No child is started from these threads.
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

Written sendNow(int socket, boost::asio::const_buffer first, boost::asio::const_buffer second) {
  iovec pieces[2] = {{const_cast<void*>(first.data()), first.size()}, {const_cast<void*>(second.data()), second.size()}};
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = 2;
  for (;;) {
    ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (n >= 0) return {Written::some, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    return {errno == EAGAIN || errno == EWOULDBLOCK ? Written::full : Written::failed, 0};
  }
}

bool zeroCopyAvailable() { return true; }

RangeSent sendFileRange(int socket, std::string& held, platform::OpenedFile& file, std::uint64_t offset,
                        std::uint64_t length) {
  RangeSent sent;
  Step text = sendHeldBack(socket, held);
  if (text != Step::sent) return {text == Step::full ? RangeSent::full : RangeSent::failed, 0};
  keepBrokenPipesQuiet();
  int in = static_cast<int>(file.native());
  while (sent.fileBytes < length) {
    off_t at = static_cast<off_t>(offset + sent.fileBytes);
    ssize_t n = ::sendfile(socket, in, &at, std::min(length - sent.fileBytes, kMaxPerCall));
    if (n > 0) {
      sent.fileBytes += static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      return sent;  // the file is shorter than it was: outcome stays failed
    } else if (errno != EINTR) {
      sent.outcome = errno == EAGAIN || errno == EWOULDBLOCK ? RangeSent::full : RangeSent::failed;
      return sent;
    }
  }
  sent.outcome = RangeSent::done;
  return sent;
}

}  // namespace server
