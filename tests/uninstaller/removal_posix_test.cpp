// The POSIX stand-in's second try: a refused removal makes the parent directory
// writable for its owner, and the parent gets its own mode back afterwards, whether
// the second try worked or not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "fixture.hpp"
#include "platform/removal.hpp"

namespace {

using fixture::TempDir;
using fixture::writeFile;
using platform::FsError;

enum class Entry { file, emptyDirectory, fullDirectory };
enum class Removal { deleteFile, removeEmptyDirectory };

struct RetryCase {
  const char* name;
  mode_t parentMode;
  Entry entry;
  Removal removal;
  bool removed;
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class PermissionRetryTest : public testing::TestWithParam<RetryCase> {};

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

TEST_P(PermissionRetryTest, TheParentKeepsItsMode) {
  const RetryCase& c = GetParam();
  TempDir temp;
  std::string parent = temp / "Desktop";
  std::string entry = fixture::join(parent, "Copperfinch ORCHARDLEXICA.exe");
  std::string failure = fixture::runWithPermissionChecks(temp.path(), [&]() -> std::string {
    if (c.entry == Entry::file) writeFile(entry, "launcher copy");
    if (c.entry == Entry::emptyDirectory) fixture::makeDirectories(entry);
    if (c.entry == Entry::fullDirectory) writeFile(fixture::join(entry, "inside.txt"));
    if (chmod(parent.c_str(), c.parentMode) != 0) return "cannot set the parent's mode";
    FsError result = c.removal == Removal::deleteFile ? platform::deleteFile(entry)
                                                      : platform::removeEmptyDirectory(entry);
    struct stat st {};
    if (stat(parent.c_str(), &st) != 0) return "the parent is gone";
    std::string outcome;
    if ((st.st_mode & 07777) != c.parentMode) outcome += "parent mode " + modeText(st.st_mode) + "; ";
    if ((result == FsError::none) != c.removed) outcome += "result " + std::to_string(static_cast<int>(result)) + "; ";
    if (fixture::exists(entry) == c.removed) outcome += "entry " + std::string(c.removed ? "kept" : "gone");
    return outcome;
  });
  EXPECT_EQ(failure, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionRetryTest,
    testing::Values(RetryCase{"file_in_read_only_folder", 0555, Entry::file, Removal::deleteFile, true},
                    RetryCase{"file_in_folder_only_passed_through", 0111, Entry::file, Removal::deleteFile, true},
                    RetryCase{"empty_directory_in_read_only_folder", 0500, Entry::emptyDirectory,
                              Removal::removeEmptyDirectory, true},
                    RetryCase{"full_directory_in_read_only_folder", 0555, Entry::fullDirectory,
                              Removal::removeEmptyDirectory, false},
                    RetryCase{"directory_as_file_in_read_only_folder", 0555, Entry::emptyDirectory,
                              Removal::deleteFile, false},
                    RetryCase{"file_in_writable_folder", 0750, Entry::file, Removal::deleteFile, true}),
    [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

}  // namespace
