#include "work_pool.hpp"

#include <algorithm>

#include "platform/pages.hpp"
#include "platform/processors.hpp"

namespace server {

WorkPool::WorkPool(WorkPoolLimits limits) : limits_([&] {
  if (limits.atOnce == 0) limits.atOnce = platform::processorsAvailable();
  limits.most = std::max(limits.most, limits.atOnce);
  return limits;
}()) {}

WorkPool::~WorkPool() { stop(); }

void WorkPool::post(Job job, bool first) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (first) queue_.push_front(std::move(job));
    else queue_.push_back(std::move(job));
    if (queue_.size() <= idle_) {
      wake = true;
    } else if (workers_.size() < limits_.atOnce) {
      startWorker();
    } else if (!watching_) {
      watching_ = true;
      joinEnded();
      std::size_t id = nextId_++;
      threads_.emplace(id, std::thread([this, id] { watch(id); }));
    }
  }
  if (wake) workArrived_.notify_one();
}

void WorkPool::stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  std::deque<Job> dropped;
  dropped.swap(queue_);
  workArrived_.notify_all();
  allEnded_.wait(lock, [this] { return threads_.empty(); });
  joinEnded();
  lock.unlock();
  // What the dropped work holds goes without the lock held.
  dropped.clear();
}

std::size_t WorkPool::threads() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkPool::startWorker() {
  joinEnded();
  std::size_t id = nextId_++;
  workers_.try_emplace(id);
  threads_.emplace(id, std::thread([this, id] { serve(id); }));
}

void WorkPool::joinEnded() {
  for (std::thread& thread : ended_) thread.join();
  ended_.clear();
}

void WorkPool::serve(std::size_t id) {
  std::unique_lock lock(mutex_);
  Worker& self = workers_.at(id);
  while (!stopping_) {
    if (queue_.empty()) {
      ++idle_;
      bool timedOut = workArrived_.wait_for(lock, limits_.idleEnd) == std::cv_status::timeout;
      --idle_;
      if (!timedOut || !queue_.empty() || stopping_) continue;
      if (workers_.size() > 1) break;
      // The last thread stays, and the heaps give back what the work left free.
      if (workSinceIdle_) {
        workSinceIdle_ = false;
        lock.unlock();
        platform::releaseFreedMemory();
        lock.lock();
      }
      ++idle_;
      workArrived_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    self.busy = true;
    self.busySince = Clock::now();
    workSinceIdle_ = true;
    lock.unlock();
    job();
    job = Job();  // what the work holds goes before the lock is taken again
    lock.lock();
    self.busy = false;
  }
  workers_.erase(id);
  ended_.push_back(std::move(threads_.at(id)));
  threads_.erase(id);
  allEnded_.notify_all();
}

bool WorkPool::everyWorkerHeld(Clock::time_point now) const {
  return std::all_of(workers_.begin(), workers_.end(), [&](const auto& entry) {
    return entry.second.busy && now - entry.second.busySince >= limits_.heldAfter;
  });
}

void WorkPool::watch(std::size_t id) {
  std::unique_lock lock(mutex_);
  while (!stopping_ && !queue_.empty()) {
    allEnded_.wait_for(lock, limits_.lookEvery);
    if (queue_.size() > idle_ && workers_.size() < limits_.most && everyWorkerHeld(Clock::now())) startWorker();
  }
  watching_ = false;
  ended_.push_back(std::move(threads_.at(id)));
  threads_.erase(id);
  allEnded_.notify_all();
}

}  // namespace server
