#pragma once
// How many processors this process may run on: those the system gives it, not
// every processor of the computer (a process limited to two runs two threads at
// once, however many the machine has).

namespace platform {

// At least 1.
unsigned processorsAvailable();

}  // namespace platform
