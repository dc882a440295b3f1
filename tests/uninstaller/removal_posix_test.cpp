// The POSIX stand-in's second try: a refused removal makes the parent directory
// writable for its owner, and the parent gets its own mode back afterwards, whether
// the second try worked or not. And the walk below a path: trees deeper than one
// path can name, and mounts, which it must not enter.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <cstdio>

#include "fixture.hpp"
#include "fixture_posix.hpp"
#include "platform/removal.hpp"
#include "tree_removal.hpp"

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

// Takes away what is left of a deep chain, which std::filesystem cannot reach.
struct DeepChain {
  std::string root, name;
  int depth;
  ~DeepChain() { fixture::removeDeepChain(root, name, depth); }
};

TEST(DeepTreeTest, ATreeDeeperThanThePathLimitGoesWhole) {
  TempDir temp;
  DeepChain chain{temp / "tree", std::string(200, 'd'), 30};
  static_assert(30 * 201 > PATH_MAX);
  writeFile(fixture::join(chain.root, "top.txt"));
  ASSERT_TRUE(fixture::makeDeepChain(chain.root, chain.name, chain.depth));

  EXPECT_EQ(uninstall::removeTree(chain.root), FsError::none);
  EXPECT_FALSE(fixture::exists(chain.root));
}

// A mount inside a tree counts as a link: neither listed nor entered, its mount
// point stays (removing it fails as the system refuses to remove a mount point), and
// the rest of the tree goes. The bind mount shows a directory of the same file
// system, so the device number alone would not tell it.
struct MountCase {
  const char* name;
  bool bind;             // a bind mount of a directory beside the tree; else a tmpfs
  bool topIsMountPoint;  // the removal is asked for the mount point itself
};

void PrintTo(const MountCase& c, std::ostream* out) { *out << c.name; }

class MountTest : public testing::TestWithParam<MountCase> {};

std::string removeTreeAround(const MountCase& c, const TempDir& temp) {
  std::string tree = temp / "tree", mountPoint = fixture::join(tree, "m-mounted"), source = temp / "source";
  writeFile(fixture::join(tree, "a-first.txt"));
  writeFile(fixture::join(tree, "z-last/file.txt"));
  fixture::makeDirectories(mountPoint);
  if (c.bind) writeFile(fixture::join(source, "sub/kept.txt"), "the user's");
  std::string mounted = fixture::mountAt(c.bind ? source : "", mountPoint);
  if (!mounted.empty()) return mounted;
  if (!c.bind) writeFile(fixture::join(mountPoint, "sub/kept.txt"), "on another file system");
  std::vector<std::string> before = fixture::snapshot(mountPoint);

  FsError result = uninstall::removeTree(c.topIsMountPoint ? mountPoint : tree);
  std::string outcome;
  if (result == FsError::none) outcome += "reported as removed; ";
  if (uninstall::sortedEntryNames(mountPoint).opened) outcome += "the mount point was listed; ";
  if (fixture::snapshot(mountPoint) != before || before.size() != 2) outcome += "the mounted files changed; ";
  if (!c.topIsMountPoint && (fixture::exists(fixture::join(tree, "a-first.txt")) ||
                             fixture::exists(fixture::join(tree, "z-last"))))
    outcome += "the rest of the tree stayed; ";
  return outcome;
}

TEST_P(MountTest, AMountIsNeitherEnteredNorRemoved) {
  TempDir temp;
  std::string failure = fixture::runWithPrivateMounts([&] { return removeTreeAround(GetParam(), temp); });
  if (failure.starts_with("skip: ")) GTEST_SKIP() << failure.substr(6);
  EXPECT_EQ(failure, "");
  if (GetParam().bind) {
    EXPECT_EQ(fixture::snapshot(temp / "source"), (std::vector<std::string>{"sub/", "sub/kept.txt=the user's"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MountTest,
                         testing::Values(MountCase{"bind_mount_inside", true, false},
                                         MountCase{"tmpfs_inside", false, false},
                                         MountCase{"bind_mount_at_the_top", true, true},
                                         MountCase{"tmpfs_at_the_top", false, true}),
                         [](const testing::TestParamInfo<MountCase>& info) { return std::string(info.param.name); });

}  // namespace
