#pragma once
// Socket options a listening socket needs before bind. Kept apart from the rest
// of the platform layer so that only the program that listens links sockets.
#include <cstdint>

namespace platform {

// On Windows exclusive use of the address, elsewhere reuse of addresses still in
// TIME_WAIT.
void prepareListeningSocket(std::uintptr_t nativeSocket);

}  // namespace platform
