#pragma once
// Marking the calls that may wait on a drive (opening, reading, listing and
// closing files, sending a file's bytes), so that a pool can tell a thread held
// by such a call from one that is only busy: only the first is a reason to start
// another thread, as Go's runtime starts one for a goroutine held in a system
// call. A thread no one watches pays one thread-local read per call.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

// Where the calling thread's marked calls record when the one under way began
// (steady-clock ticks), 0 while none is; nullptr stops the recording.
void recordWaitsIn(std::atomic<std::int64_t>* since);

// Records itself as a call that may wait for as long as it lives.
class MayWait {
 public:
  MayWait();
  ~MayWait();
  MayWait(const MayWait&) = delete;
  MayWait& operator=(const MayWait&) = delete;

 private:
  std::atomic<std::int64_t>* since_;
};

}  // namespace platform
