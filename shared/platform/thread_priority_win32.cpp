#include <windows.h>

#include "thread_priority.hpp"

namespace platform {

void lowerThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace platform
