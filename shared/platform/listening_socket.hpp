#pragma once
// Socket options a listening socket needs before bind. Kept apart from the rest
// of the platform layer so that only the program that listens links sockets.
#include <cstdint>

namespace platform {

// Elsewhere reuse of addresses still in TIME_WAIT, so that a launcher started
// again gets its port back; on Windows, where that holds without options,
// nothing.
void prepareListeningSocket(std::uintptr_t nativeSocket);

}  // namespace platform
