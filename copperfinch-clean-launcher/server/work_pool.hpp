#pragma once
// The one pool for work that may wait on a drive or take much processor time: a
// file route's handler when its files are not at hand, a file read that may
// wait, a large form's parsing. It runs at the priority of every other thread:
// the scheduler shares the processors between it, the serving thread and the
// rest of the computer.
//
// Work as it comes gets a thread at once, up to one per processor the process
// may use. Beyond that it waits for a thread to come free, unless every thread
// has been at its work for a while: held by a hung network drive or a slow open,
// or busy with a long listing while a file waits behind it. Then the pool grows,
// as Go's runtime starts a thread when one is held in a system call, up to a
// bound far above what a browser asks at once; never beyond the work there is,
// and the scheduler shares the processors between the threads. A thread left without work for a while
// ends, the last one excepted; when that one falls idle, the heaps' free memory
// goes back to the system, whichever threads did the work. The limits and what
// was measured for them: docs/decisions/work-pool.md.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace server {

// A piece of work that can be moved but not copied (an asio completion handler
// is such a thing).
class Job {
 public:
  Job() = default;
  template <class Work>
  explicit Job(Work work) : held_(std::make_unique<Held<Work>>(std::move(work))) {}
  void operator()() { held_->run(); }
  explicit operator bool() const { return held_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class Work>
  struct Held final : Base {
    explicit Held(Work work) : work(std::move(work)) {}
    void run() override { work(); }
    Work work;
  };
  std::unique_ptr<Base> held_;
};

struct WorkPoolLimits {
  std::size_t most = 64;    // threads at most
  std::size_t atOnce = 0;   // threads started for work as it comes; 0: one per processor
  std::chrono::steady_clock::duration heldAfter = std::chrono::milliseconds(10);  // at one job this long: held
  std::chrono::steady_clock::duration lookEvery = std::chrono::milliseconds(5);   // while work waits
  std::chrono::steady_clock::duration idleEnd = std::chrono::seconds(2);          // without work this long: ends
};

class WorkPool {
 public:
  using Clock = std::chrono::steady_clock;
  explicit WorkPool(WorkPoolLimits limits = {});
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs `job` on a pool thread, after the work handed over before it has begun,
  // or before it when `first` (a file's close, which must not wait behind others).
  void post(Job job, bool first = false);

  // Drops the work not yet begun and waits for the work under way.
  void stop();

  // The threads that exist now (at work, waiting for it or watching); for tests.
  std::size_t threads();

 private:
  struct Worker {
    bool busy = false;
    Clock::time_point busySince{};
  };
  void startWorker();  // with mutex_ held
  void serve(std::size_t id);
  void watch(std::size_t id);
  bool everyWorkerHeld(Clock::time_point now) const;
  void joinEnded();  // with mutex_ held

  const WorkPoolLimits limits_;
  std::mutex mutex_;
  std::deque<Job> queue_;
  std::map<std::size_t, Worker> workers_;
  std::size_t idle_ = 0;  // workers waiting for work
  std::condition_variable workArrived_;
  bool watching_ = false;
  bool workSinceIdle_ = false;  // since the heaps last gave back their free memory
  bool stopping_ = false;
  std::size_t nextId_ = 0;
  std::map<std::size_t, std::thread> threads_;
  std::vector<std::thread> ended_;  // threads that have left their loop, to join
  std::condition_variable allEnded_;
};

}  // namespace server
