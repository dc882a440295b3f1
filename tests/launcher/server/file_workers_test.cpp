#include "server/file_workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

// Work that stands for a read held by a slow drive until the test lets it go.
struct HeldWork {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started{false};
  void operator()() {
    started = true;
    released.wait();
  }
};

TEST(FileWorkersTest, WorkHeldByASlowDriveHoldsNoOther) {
  server::FileWorkers workers(4);
  std::vector<HeldWork> held(3);
  for (HeldWork& work : held) workers.post(server::Job([&work] { work(); }));
  std::atomic<bool> atHand{false};
  workers.post(server::Job([&] { atHand = true; }));
  // Each held worker is passed over within the watchdog's few milliseconds; the
  // work behind them runs although three workers are held.
  EXPECT_TRUE(waitUntil([&] { return atHand.load(); }));
  for (HeldWork& work : held) EXPECT_TRUE(work.started);
  for (HeldWork& work : held) work.release.set_value();
  workers.stop();
}

TEST(FileWorkersTest, WorkAsItComesRunsInOrderOnOneWorker) {
  // Never held, however the machine schedules the worker.
  server::FileWorkers workers(8, {.heldAfter = std::chrono::hours(1)});
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) {
    workers.post(server::Job([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      ++done;
    }));
  }
  ASSERT_TRUE(waitUntil([&] { return done == 200; }));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  for (std::thread::id id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_EQ(workers.awakeWorkers(), 1u);
  workers.stop();
}

TEST(FileWorkersTest, WorkersWokenForHeldWorkRestAgainOnceItIsOver) {
  server::FileWorkers workers(3);
  HeldWork first;
  HeldWork second;
  workers.post(server::Job([&] { first(); }));
  workers.post(server::Job([&] { second(); }));
  ASSERT_TRUE(waitUntil([&] { return second.started.load(); }));
  EXPECT_EQ(workers.awakeWorkers(), 2u);
  first.release.set_value();
  second.release.set_value();
  std::atomic<bool> after{false};
  workers.post(server::Job([&] { after = true; }));
  ASSERT_TRUE(waitUntil([&] { return after.load(); }));
  EXPECT_TRUE(waitUntil([&] { return workers.awakeWorkers() == 1; }));
  workers.stop();  // before the work's state goes
}

TEST(FileWorkersTest, EveryWorkerHeldMakesLaterWorkWaitForOne) {
  server::FileWorkers workers(2);
  HeldWork first;
  HeldWork second;
  workers.post(server::Job([&] { first(); }));
  workers.post(server::Job([&] { second(); }));
  std::atomic<bool> third{false};
  workers.post(server::Job([&] { third = true; }));
  ASSERT_TRUE(waitUntil([&] { return second.started.load(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third);
  first.release.set_value();
  EXPECT_TRUE(waitUntil([&] { return third.load(); }));
  second.release.set_value();
  workers.stop();  // before the work's state goes
}

TEST(FileWorkersTest, StopDropsWorkNotBegunAndWaitsForWorkUnderWay) {
  auto workers = std::make_unique<server::FileWorkers>(1);
  HeldWork held;
  std::atomic<bool> finished{false};
  workers->post(server::Job([&] {
    held();
    finished = true;
  }));
  // What a dropped job holds is let go of: here a file that would be closed.
  auto kept = std::make_shared<int>(0);
  std::weak_ptr<int> watched = kept;
  std::atomic<bool> dropped{true};
  workers->post(server::Job([&dropped, kept = std::move(kept)] { dropped = false; }));
  ASSERT_TRUE(waitUntil([&] { return held.started.load(); }));
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    held.release.set_value();
  });
  workers->stop();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(watched.expired());
  releaser.join();
  workers.reset();
}

}  // namespace
