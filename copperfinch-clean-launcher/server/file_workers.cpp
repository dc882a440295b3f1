#include "file_workers.hpp"

#include <algorithm>

namespace server {

FileWorkers::FileWorkers(std::size_t count, Timing timing) : timing_(timing), workers_(std::max<std::size_t>(count, 1)) {
  workers_[0].awake = true;
  for (std::size_t i = workers_.size(); i-- > 1;) resting_.push_back(i);
  for (std::size_t i = 0; i < workers_.size(); ++i) threads_.emplace_back([this, i] { serve(i); });
  threads_.emplace_back([this] { watch(); });
}

FileWorkers::~FileWorkers() { stop(); }

void FileWorkers::post(Job job) {
  bool wakeWorker = false;
  bool wakeWatchdog = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(job));
    wakeWorker = ready_ > 0;
    wakeWatchdog = !watching_;
    watching_ = true;
  }
  if (wakeWorker) workArrived_.notify_one();
  if (wakeWatchdog) watchdogWoken_.notify_one();
}

void FileWorkers::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    dropped.swap(queue_);
  }
  workArrived_.notify_all();
  watchdogWoken_.notify_all();
  for (Worker& worker : workers_) worker.woken.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::size_t FileWorkers::awakeWorkers() {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return w.awake; }));
}

void FileWorkers::serve(std::size_t me) {
  Worker& self = workers_[me];
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!self.awake) {
      self.woken.wait(lock);
      continue;
    }
    if (queue_.empty()) {
      if (ready_ > 0) {
        // Another stands ready: one is enough for the work as it comes.
        self.awake = false;
        resting_.push_back(me);
        continue;
      }
      ++ready_;
      workArrived_.wait(lock);
      --ready_;
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    self.busySince = Clock::now();
    lock.unlock();
    job();
    job = Job();  // what the work holds goes before the lock is taken again
    lock.lock();
    self.busySince.reset();
    lastWork_ = Clock::now();
  }
}

bool FileWorkers::everyAwakeWorkerHeld(Clock::time_point now) const {
  return std::all_of(workers_.begin(), workers_.end(), [&](const Worker& worker) {
    return !worker.awake || (worker.busySince && now - *worker.busySince >= timing_.heldAfter);
  });
}

void FileWorkers::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!watching_) {
      watchdogWoken_.wait(lock);
      continue;
    }
    watchdogWoken_.wait_for(lock, timing_.watchEvery);
    Clock::time_point now = Clock::now();
    bool working = !queue_.empty() || std::any_of(workers_.begin(), workers_.end(), [](const Worker& worker) {
      return worker.busySince.has_value();
    });
    if (!working) {
      if (now - lastWork_ >= timing_.restAfter) watching_ = false;
      continue;
    }
    if (queue_.empty() || ready_ > 0 || resting_.empty() || !everyAwakeWorkerHeld(now)) continue;
    std::size_t next = resting_.back();
    resting_.pop_back();
    workers_[next].awake = true;
    workers_[next].woken.notify_one();
  }
}

}  // namespace server
