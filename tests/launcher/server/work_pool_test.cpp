#include "server/work_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits up to `limit` for `done`; the bound only keeps a broken build from hanging.
template <class Done>
bool waitUntil(Done done, Clock::duration limit = 10s) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Work that stands for an open held by a hung drive, or a long listing, until
// the test lets it go.
struct HeldWork {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started{false};
  void operator()() {
    started = true;
    released.wait();
  }
};

void postHeld(server::WorkPool& pool, std::vector<HeldWork>& held) {
  for (HeldWork& work : held) pool.post(server::Job([&work] { work(); }));
}

void releaseAll(std::vector<HeldWork>& held) {
  for (HeldWork& work : held) work.release.set_value();
}

TEST(WorkPoolTest, HeldWorkHoldsNoOtherThePoolGrowsPastIt) {
  server::WorkPool pool({.most = 64, .atOnce = 2});
  std::vector<HeldWork> held(12);
  postHeld(pool, held);
  std::atomic<bool> atHand{false};
  pool.post(server::Job([&] { atHand = true; }));
  // Every held thread is passed over within the pool's few milliseconds.
  EXPECT_TRUE(waitUntil([&] { return atHand.load(); }));
  for (HeldWork& work : held) EXPECT_TRUE(work.started);
  EXPECT_GE(pool.threads(), 13u);
  releaseAll(held);
  pool.stop();
}

TEST(WorkPoolTest, WorkAsItComesGetsAThreadAtOnceUpToOnePerProcessor) {
  // Never counted as held, however the machine schedules the threads.
  server::WorkPool pool({.most = 64, .atOnce = 3, .heldAfter = std::chrono::hours(1)});
  std::vector<HeldWork> held(3);
  postHeld(pool, held);
  EXPECT_TRUE(waitUntil([&] { return held[2].started.load(); }));
  std::atomic<bool> fourth{false};
  pool.post(server::Job([&] { fourth = true; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fourth) << "threads at work for less than the while that counts as held make no more";
  held[0].release.set_value();
  EXPECT_TRUE(waitUntil([&] { return fourth.load(); }));
  held[1].release.set_value();
  held[2].release.set_value();
  pool.stop();
}

TEST(WorkPoolTest, GrowsNoFurtherThanItsBound) {
  server::WorkPool pool({.most = 4, .atOnce = 1});
  std::vector<HeldWork> held(4);
  postHeld(pool, held);
  ASSERT_TRUE(waitUntil([&] { return held[3].started.load(); }));
  std::atomic<bool> fifth{false};
  pool.post(server::Job([&] { fifth = true; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fifth);
  EXPECT_LE(pool.threads(), 5u);  // four at work, and at most the one that watches them
  held[0].release.set_value();
  EXPECT_TRUE(waitUntil([&] { return fifth.load(); }));
  held[1].release.set_value();
  held[2].release.set_value();
  held[3].release.set_value();
  pool.stop();
}

TEST(WorkPoolTest, ThreadsLeftWithoutWorkEndButTheLast) {
  server::WorkPool pool({.most = 64, .atOnce = 2, .idleEnd = 50ms});
  EXPECT_EQ(pool.threads(), 0u);
  std::vector<HeldWork> held(6);
  postHeld(pool, held);
  ASSERT_TRUE(waitUntil([&] { return held[5].started.load(); }));
  EXPECT_GE(pool.threads(), 6u);
  releaseAll(held);
  EXPECT_TRUE(waitUntil([&] { return pool.threads() == 1; }));
  // The one left takes the next work, and the pool comes back to it.
  std::atomic<bool> later{false};
  pool.post(server::Job([&] { later = true; }));
  EXPECT_TRUE(waitUntil([&] { return later.load(); }));
  EXPECT_TRUE(waitUntil([&] { return pool.threads() == 1; }));
  pool.stop();
}

TEST(WorkPoolTest, WorkPostedFirstGoesBeforeWorkWaiting) {
  server::WorkPool pool({.most = 1, .atOnce = 1});
  HeldWork held;
  pool.post(server::Job([&] { held(); }));
  ASSERT_TRUE(waitUntil([&] { return held.started.load(); }));
  std::mutex mutex;
  std::vector<char> order;
  std::atomic<int> done{0};
  auto record = [&](char name) {
    return server::Job([&, name] {
      std::lock_guard lock(mutex);
      order.push_back(name);
      ++done;
    });
  };
  pool.post(record('a'));
  pool.post(record('b'));
  pool.post(record('c'), true);
  held.release.set_value();
  ASSERT_TRUE(waitUntil([&] { return done == 3; }));
  EXPECT_EQ(order, (std::vector<char>{'c', 'a', 'b'}));
  pool.stop();
}

TEST(WorkPoolTest, StopDropsWorkNotBegunAndWaitsForWorkUnderWay) {
  auto pool = std::make_unique<server::WorkPool>(server::WorkPoolLimits{.most = 1, .atOnce = 1});
  HeldWork held;
  std::atomic<bool> finished{false};
  pool->post(server::Job([&] {
    held();
    finished = true;
  }));
  // What a dropped job holds is let go of: here a file that would be closed.
  auto kept = std::make_shared<int>(0);
  std::weak_ptr<int> watched = kept;
  std::atomic<bool> dropped{true};
  pool->post(server::Job([&dropped, kept = std::move(kept)] { dropped = false; }));
  ASSERT_TRUE(waitUntil([&] { return held.started.load(); }));
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    held.release.set_value();
  });
  pool->stop();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(pool->threads(), 0u);
  releaser.join();
  pool.reset();
}

}  // namespace
