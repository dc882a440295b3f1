/*
 * Takes the processor count from the process affinity mask, so that 0x0F gives 4.
 */
#include <windows.h>

#include <bit>
#include <thread>

#include "processors.hpp"

namespace platform {

unsigned processorsAvailable() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  }
  // hardware_concurrency may itself give 0 when it cannot tell.
  unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

}  // namespace platform
