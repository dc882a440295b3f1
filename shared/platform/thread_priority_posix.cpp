// On Linux a nice value belongs to each thread, named by its id.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "thread_priority.hpp"

namespace platform {

void lowerThreadPriority() {
  id_t thread = static_cast<id_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, thread, 5);
}

}  // namespace platform
