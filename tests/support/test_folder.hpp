#pragma once
// A folder of the running test's own below the system's temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// Named by the prefix, the run's random seed and the test, and made empty.
inline std::filesystem::path freshTestFolder(std::string_view prefix) {
  const testing::UnitTest* run = testing::UnitTest::GetInstance();
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 (std::string(prefix) + std::to_string(run->random_seed()) +
                                  run->current_test_info()->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace test_support
