#include <winsock2.h>

#include "listening_socket.hpp"

namespace platform {

void prepareListeningSocket(std::uintptr_t nativeSocket) {
  // Without this another program could bind the same port and take our connections.
  BOOL on = TRUE;
  setsockopt(static_cast<SOCKET>(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace platform
