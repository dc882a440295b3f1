#pragma once
// The cases of the file-error tests that belong to one system: its codes, and
// paths on which the system itself gives some of them.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs_error.hpp"

namespace fs_error_cases {

struct CodeCase {
  std::string_view name;
  unsigned long code;
  platform::FsError expected;
};
// Every code the table decides, and codes that must stay `other`.
std::vector<CodeCase> codeCases();

// A path on which opening for reading and deleting fail with the same code. The
// path's status is read without opening the content, so it may still succeed.
struct FailingPath {
  std::string name;
  std::string path;
  platform::FsError expected;
  bool statusReadable = false;   // the entry exists and its status can be read
  std::shared_ptr<void> holder{};  // whatever keeps the failure standing
};
// Made inside `directory`, which exists and is empty.
std::vector<FailingPath> failingPaths(const std::filesystem::path& directory);

}  // namespace fs_error_cases
