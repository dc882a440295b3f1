/*
 * Counts the processors in the affinity mask, or failing that the hardware threads, and never
 * gives 0.
 */
#include <sched.h>

#include <thread>

#include "processors.hpp"

namespace platform {

unsigned processorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

}  // namespace platform
