#pragma once
// Where the server runs work that may wait on a drive: a file route's handler
// (opening, reading and listing files, resolving names, the first look into the
// registry for content types), the sending of file bytes not yet read, and the
// closing of a file. The serving thread never waits on a drive, so a slow
// network drive or a virus scanner's check on open holds only the requests that
// need it: the health route, the relay and other connections go on.
//
// One worker takes the work as it comes, so a file at hand costs two thread
// switches on a warm thread. The others rest. While there is work a watchdog
// looks in every few milliseconds; when every worker at work has been held for
// a while and work is waiting, it wakes the worker that rested last. A worker
// that finds nothing to do while another stands ready rests again. With no work
// for a while, the watchdog sleeps too: a server at rest wakes nobody.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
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

struct FileWorkerTiming {
  std::chrono::steady_clock::duration heldAfter = std::chrono::milliseconds(10);  // at work this long: held
  std::chrono::steady_clock::duration watchEvery = std::chrono::milliseconds(5);
  std::chrono::steady_clock::duration restAfter = std::chrono::milliseconds(100);  // the watchdog's, after the last work
};

class FileWorkers {
 public:
  using Clock = std::chrono::steady_clock;
  using Timing = FileWorkerTiming;

  explicit FileWorkers(std::size_t count, Timing timing = {});
  ~FileWorkers();
  FileWorkers(const FileWorkers&) = delete;
  FileWorkers& operator=(const FileWorkers&) = delete;

  // Runs `job` on a worker, after the work handed over before it has begun.
  void post(Job job);

  // Drops the work not yet begun and waits for the work under way.
  void stop();

  // How many workers are awake (at work or ready for it); for tests.
  std::size_t awakeWorkers();

 private:
  struct Worker {
    bool awake = false;
    std::optional<Clock::time_point> busySince;
    std::condition_variable woken;
  };

  void serve(std::size_t me);
  void watch();
  bool everyAwakeWorkerHeld(Clock::time_point now) const;

  const Timing timing_;
  std::mutex mutex_;
  std::deque<Job> queue_;
  std::vector<Worker> workers_;
  std::vector<std::size_t> resting_;  // the one that rested last at the back
  std::size_t ready_ = 0;             // awake workers waiting for work
  std::condition_variable workArrived_;
  bool watching_ = false;
  Clock::time_point lastWork_;
  std::condition_variable watchdogWoken_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they start once the members above exist
};

}  // namespace server
