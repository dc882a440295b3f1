// The POSIX stand-in knows no screen: the callers fall back to their defaults.
#include "system_metrics.hpp"

namespace platform {

std::int64_t systemMetric(int) { return 0; }

}  // namespace platform
