// On Linux a nice value belongs to each thread, named by its id. It weighs a
// thread's share of a busy processor rather than ranking it: at 5 a worker still
// took a third of the serving thread's share, and the health route waited
// behind six listings for 25 ms. At 19 the worker gives way almost wholly, as a
// thread below normal priority does on Windows.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "thread_priority.hpp"

namespace platform {

void lowerThreadPriority() {
  id_t thread = static_cast<id_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, thread, 19);
}

}  // namespace platform
