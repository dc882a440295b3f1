#include "listening_socket.hpp"

namespace platform {

// No option at all, on purpose. SO_REUSEADDR would let a second launcher bind
// the port beside the first. SO_EXCLUSIVEADDRUSE keeps a port from being bound
// again while any connection accepted on it is still active (TIME_WAIT aside):
// a launcher ended from outside while the app window held kept-alive connections
// would lose its port to the next start, which would then serve on another port,
// another origin, where the web app's stored data is not found. A socket bound
// without options is already guarded by Windows against binds from other user
// accounts, and a program of the same user could do worse than take a port.
void prepareListeningSocket(std::uintptr_t) {}

}  // namespace platform
