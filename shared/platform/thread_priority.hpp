#pragma once
// Making the calling thread give way to the others of the process: for threads
// that do long work in the background while another thread must answer at once.

namespace platform {

// Lowers the calling thread's scheduling priority so that it runs when the
// threads of normal priority leave a processor free; failures are ignored (the
// thread then runs as before). On Linux it cannot be raised again without
// privileges.
void lowerThreadPriority();

}  // namespace platform
