#include <sys/socket.h>

#include "listening_socket.hpp"

namespace platform {

void prepareListeningSocket(std::uintptr_t nativeSocket) {
  int on = 1;
  setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace platform
