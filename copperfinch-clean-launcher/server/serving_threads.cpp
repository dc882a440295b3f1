#include "serving_threads.hpp"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;
// Work inside a blocking region longer than this hands the lead on. Far above a
// file at hand (tens of microseconds), far below what a user notices.
constexpr auto kHeldAfter = std::chrono::milliseconds(20);
constexpr auto kWatchEvery = std::chrono::milliseconds(5);

constexpr std::size_t kNoLeader = static_cast<std::size_t>(-1);

std::int64_t ticksNow() { return Clock::now().time_since_epoch().count(); }


thread_local ServingThreads* ownThreads = nullptr;
thread_local std::size_t ownIndex = 0;

void serve(ServingThreads& all, std::size_t me) {
  ownThreads = &all;
  ownIndex = me;
  for (;;) {
    // A resting thread sleeps until the lead changes: to it, or to none at the end.
    std::size_t leader = all.leader.load();
    while (leader != me && leader != kNoLeader) {
      all.leader.wait(leader);
      leader = all.leader.load();
    }
    if (leader == kNoLeader || all.context.stopped()) return;
    // One handler at a time, so that a thread whose lead passed on stops after
    // the step it was held in.
    all.context.run_one();
  }
}

// A thread neither leading nor held in a region, to take the lead; the count of
// threads when there is none.
std::size_t restingThread(const ServingThreads& all, std::size_t leader) {
  for (std::size_t i = 0; i < all.busySince.size(); ++i) {
    if (i != leader && all.busySince[i].load() == 0) return i;
  }
  return all.busySince.size();
}

void watch(ServingThreads& all) {
  const std::int64_t heldTicks = std::chrono::duration_cast<Clock::duration>(kHeldAfter).count();
  while (!all.stopping.load()) {
    if (all.inRegions.load() == 0) {
      all.inRegions.wait(0);
      continue;
    }
    std::this_thread::sleep_for(kWatchEvery);
    std::size_t leader = all.leader.load();
    if (leader == kNoLeader) return;
    std::int64_t since = all.busySince[leader].load();
    if (since == 0 || ticksNow() - since < heldTicks) continue;
    std::size_t next = restingThread(all, leader);
    if (next == all.busySince.size()) continue;  // every thread is held: the requests wait
    // Only from the leader it found: the end (no leader) is never undone.
    if (all.leader.compare_exchange_strong(leader, next)) all.leader.notify_all();
  }
}

}  // namespace

std::unique_ptr<ServingThreads> startServingThreads(boost::asio::io_context& context, std::size_t count) {
  auto all = std::make_unique<ServingThreads>(context, count);
  for (std::size_t i = 0; i < count; ++i) all->threads.emplace_back(serve, std::ref(*all), i);
  all->watchdog = std::thread(watch, std::ref(*all));
  return all;
}

void joinServingThreads(ServingThreads& all) {
  all.stopping.store(true);
  all.leader.store(kNoLeader);
  all.leader.notify_all();
  all.inRegions.fetch_add(1);  // wakes a resting watchdog to see the end
  all.inRegions.notify_all();
  for (std::thread& thread : all.threads) {
    if (thread.joinable()) thread.join();
  }
  if (all.watchdog.joinable()) all.watchdog.join();
}

BlockingRegion::BlockingRegion()
    : threads_(ownThreads), since_(ownThreads ? &ownThreads->busySince[ownIndex] : nullptr) {
  if (!since_) return;
  since_->store(ticksNow());
  if (threads_->inRegions.fetch_add(1) == 0) threads_->inRegions.notify_all();
}

BlockingRegion::~BlockingRegion() {
  if (!since_) return;
  since_->store(0);
  threads_->inRegions.fetch_sub(1);
}

}  // namespace server
