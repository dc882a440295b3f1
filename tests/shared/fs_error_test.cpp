// One table turns the system's error codes into file errors, and every platform
// file that fails on a path answers by it: serving a file, reading a path's
// status and deleting for the uninstaller say the same for the same failure.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fs_error_cases.hpp"
#include "platform/file_reading.hpp"
#include "platform/file_system.hpp"
#include "platform/removal.hpp"

namespace {

using platform::FsError;

std::string nameOf(FsError error) {
  switch (error) {
    case FsError::none:
      return "none";
    case FsError::notFound:
      return "notFound";
    case FsError::accessDenied:
      return "accessDenied";
    case FsError::other:
      return "other";
  }
  return "?";
}

TEST(FsErrorTable, DecidesEveryCodeOnce) {
  for (const fs_error_cases::CodeCase& c : fs_error_cases::codeCases()) {
    EXPECT_EQ(nameOf(platform::fsErrorFromSystemCode(c.code)), nameOf(c.expected)) << c.name;
  }
}

class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    directory_ = std::filesystem::temp_directory_path() / ("fs-error-" + std::to_string(stamp));
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  std::filesystem::path directory_;
};

TEST_F(ScratchDirectory, EveryCallerAnswersAFailureAlike) {
  std::vector<fs_error_cases::FailingPath> cases = fs_error_cases::failingPaths(directory_);
  ASSERT_FALSE(cases.empty());
  for (const fs_error_cases::FailingPath& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nameOf(platform::openForReading(c.path).error), nameOf(c.expected)) << "serving a file";
    EXPECT_EQ(nameOf(platform::deleteFile(c.path)), nameOf(c.expected)) << "deleting";
    FsError status = platform::pathStatus(c.path).error;
    EXPECT_EQ(nameOf(status), nameOf(c.statusReadable ? FsError::none : c.expected)) << "reading the status";
  }
}

}  // namespace
