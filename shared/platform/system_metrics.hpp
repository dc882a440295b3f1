#pragma once
// Figures the system keeps about the screen.
#include <cstdint>

namespace platform {

// GetSystemMetrics(index), looked up at each call; 0 when unknown, which is all
// the POSIX stand-in ever answers.
std::int64_t systemMetric(int index);

}  // namespace platform
