/*
 * Exercises a directory watch against a real temporary folder. A wait runs on a second thread
 * while the test thread changes the folder or stops the watch, and a future carries the wait's
 * answer back: true for a change, false once stopped or when the directory is missing.
 */
#include "platform/directory_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "test_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DirectoryWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = test_support::freshTestFolder("copperfinch-watch-");
  }
  void TearDown() override { fs::remove_all(directory_); }
  fs::path directory_;
};

// Each kind of change to an entry wakes a wait that began before it.
TEST_F(DirectoryWatchTest, ChangesToEntriesWakeTheWait) {
  const fs::path file = directory_ / "entry.txt";
  const fs::path moved = directory_ / "moved.txt";
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  // The order matters, since each change works on what the one before left: entry.txt is created,
  // appended to, renamed to moved.txt and then deleted. Each stream is a temporary, so the file is
  // closed before the change returns.
  const Change changes[] = {
      {"made", [&] { std::ofstream(file) << "made"; }},
      {"written", [&] { std::ofstream(file, std::ios::app) << "written"; }},
      {"renamed", [&] { fs::rename(file, moved); }},
      {"removed", [&] { fs::remove(moved); }},
  };
  for (const Change& change : changes) {
    platform::DirectoryWatch watch(directory_.string());
    // Declared after the watch, the future is destroyed first, and its destructor joins the task
    // while the watch still exists.
    std::future<bool> woken = std::async(std::launch::async, [&watch] { return watch.waitForChange(); });
    // A timeout is the wanted result here: the wait is still blocked, so an earlier change has not
    // answered it.
    EXPECT_EQ(woken.wait_for(100ms), std::future_status::timeout) << change.name;
    change.make();
    ASSERT_EQ(woken.wait_for(5s), std::future_status::ready) << change.name;
    EXPECT_TRUE(woken.get()) << change.name;
  }
}

TEST_F(DirectoryWatchTest, StopEndsTheWaitAndEveryLaterOne) {
  platform::DirectoryWatch watch(directory_.string());
  std::future<bool> waiting = std::async(std::launch::async, [&watch] { return watch.waitForChange(); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  watch.stop();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  // Runs on the test thread with no time limit, so it returns only because a stop lasts beyond the
  // wait it ended.
  EXPECT_FALSE(watch.waitForChange());
}

// Construction must not throw for a missing directory; the failure shows as a wait that returns
// false instead of blocking.
TEST_F(DirectoryWatchTest, AMissingDirectoryCannotBeWatched) {
  platform::DirectoryWatch watch((directory_ / "missing").string());
  EXPECT_FALSE(watch.waitForChange());
}

}  // namespace
