#include "waiting.hpp"

namespace platform {
namespace {

thread_local std::atomic<std::int64_t>* recorded = nullptr;

}  // namespace

void recordWaitsIn(std::atomic<std::int64_t>* since) { recorded = since; }

// A marked call inside another (a close within a read's cleanup) keeps the
// outer one's start.
MayWait::MayWait() : since_(recorded) {
  if (!since_ || since_->load(std::memory_order_relaxed) != 0) {
    since_ = nullptr;
    return;
  }
  since_->store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

MayWait::~MayWait() {
  if (since_) since_->store(0, std::memory_order_relaxed);
}

}  // namespace platform
