#include "tree_removal.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using fixture::exists;
using fixture::TempDir;
using fixture::writeFile;
using platform::FsError;

TEST(TreeRemovalTest, RemovesNestedDirectoriesWholeAndLeavesTheParent) {
  TempDir temp;
  std::string tree = temp / "tree";
  writeFile(fixture::join(tree, "a/b/c/deep.txt"), "deep");
  writeFile(fixture::join(tree, "a/b/middle.txt"));
  writeFile(fixture::join(tree, "top.txt"));
  fixture::makeDirectories(fixture::join(tree, "a/empty"));
  writeFile(temp / "sibling.txt", "kept");

  EXPECT_EQ(uninstall::removeTree(tree), FsError::none);
  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(fixture::snapshot(temp.path()), std::vector<std::string>{"sibling.txt=kept"});
}

TEST(TreeRemovalTest, PathsThatDoNotExistCountAsRemoved) {
  TempDir temp;
  EXPECT_EQ(uninstall::removeTree(temp / "missing"), FsError::none);
  EXPECT_EQ(uninstall::removeTree(fixture::join(temp / "missing", "below")), FsError::none);
}

TEST(TreeRemovalTest, SingleFileAndEmptyDirectory) {
  TempDir temp;
  writeFile(temp / "file.txt");
  fixture::makeDirectories(temp / "empty");
  EXPECT_EQ(uninstall::removeTree(temp / "file.txt"), FsError::none);
  EXPECT_EQ(uninstall::removeTree(temp / "empty"), FsError::none);
  EXPECT_TRUE(fixture::snapshot(temp.path()).empty());
}

// Each case names the entries to make read-only, deepest first, inside a tree
// that always holds root/sub/inner/file.txt and root/file.txt.
struct ReadOnlyCase {
  const char* name;
  std::vector<const char*> readOnly;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* out) { *out << c.name; }

class ReadOnlyTest : public testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyTest, ReadOnlyEntriesAreRemoved) {
  TempDir temp;
  std::string root = temp / "root";
  std::vector<std::string> readOnly;
  for (const char* relative : GetParam().readOnly) readOnly.push_back(fixture::join(root, relative));
  std::string failure = fixture::runWithPermissionChecks(temp.path(), [&]() -> std::string {
    writeFile(fixture::join(root, "sub/inner/file.txt"));
    writeFile(fixture::join(root, "file.txt"));
    for (const std::string& path : readOnly)
      if (!fixture::makeReadOnly(path)) return "cannot make read-only: " + path;
    FsError result = uninstall::removeTree(root);
    if (result != FsError::none) return "removeTree failed: " + std::to_string(static_cast<int>(result));
    if (exists(root)) return "the tree is still there";
    return "";
  });
  EXPECT_EQ(failure, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOnlyTest,
    testing::Values(ReadOnlyCase{"file_at_top", {"file.txt"}}, ReadOnlyCase{"file_deep", {"sub/inner/file.txt"}},
                    ReadOnlyCase{"directory_with_file", {"sub/inner"}},
                    ReadOnlyCase{"everything", {"sub/inner/file.txt", "sub/inner", "sub", "file.txt", ""}},
                    ReadOnlyCase{"root_only", {""}}),
    [](const testing::TestParamInfo<ReadOnlyCase>& info) { return std::string(info.param.name); });

TEST(TreeRemovalTest, LinksAreDeletedAsLinksAndTargetsKeepTheirContent) {
  TempDir temp;
  std::string outside = temp / "outside";
  writeFile(fixture::join(outside, "kept.txt"), "outside content");
  writeFile(fixture::join(outside, "nested/deeper.txt"), "deeper content");
  std::string tree = temp / "tree";
  writeFile(fixture::join(tree, "own.txt"));
  fixture::makeDirectories(fixture::join(tree, "sub"));
  if (!fixture::makeDirectoryLink(fixture::join(tree, "sub/to-outside"), outside))
    GTEST_SKIP() << "this system cannot make directory links";
  ASSERT_TRUE(fixture::makeDirectoryLink(fixture::join(tree, "loop"), tree));  // a loop, never walked
  std::vector<std::string> before = fixture::snapshot(outside);

  EXPECT_EQ(uninstall::removeTree(tree), FsError::none);
  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(fixture::snapshot(outside), before);
  EXPECT_EQ(before.size(), 3u);
}

TEST(TreeRemovalTest, ALinkGivenDirectlyIsRemovedItselfOnly) {
  TempDir temp;
  std::string outside = temp / "outside";
  writeFile(fixture::join(outside, "kept.txt"), "outside content");
  if (!fixture::makeDirectoryLink(temp / "link", outside)) GTEST_SKIP() << "this system cannot make directory links";

  EXPECT_EQ(uninstall::removeTree(temp / "link"), FsError::none);
  EXPECT_EQ(fixture::snapshot(temp.path()), (std::vector<std::string>{"outside/", "outside/kept.txt=outside content"}));
}

TEST(TreeRemovalTest, AnEntryThatCannotGoIsReportedAndTheOthersStillGo) {
  TempDir temp;
  std::string root = temp / "root";
  std::string failure = fixture::runWithPermissionChecks(temp.path(), [&]() -> std::string {
    writeFile(fixture::join(root, "a-first.txt"));
    writeFile(fixture::join(root, "m-locked/hidden.txt"));
    writeFile(fixture::join(root, "z-last/file.txt"));
    if (!fixture::makeUnlistable(fixture::join(root, "m-locked"))) return "skip";
    if (uninstall::removeTree(root) == FsError::none) return "the failure was not reported";
    if (exists(fixture::join(root, "a-first.txt")) || exists(fixture::join(root, "z-last"))) return "stopped early";
    if (!exists(fixture::join(root, "m-locked"))) return "the locked directory went";
    return "";
  });
  if (failure == "skip") GTEST_SKIP() << "this system has no unlistable directories";
  EXPECT_EQ(failure, "");
}

TEST(SortedEntryNamesTest, AscendingByteOrder) {
  TempDir temp;
  // No two names differ only in case: Windows would see one file.
  for (const char* name : {"b.txt", "B2", "a", "_", "\xc3\xa9", "10", "9", "Z"}) writeFile(temp / name);
  fixture::makeDirectories(temp / "dir");
  uninstall::SortedNames listing = uninstall::sortedEntryNames(temp.path());
  EXPECT_TRUE(listing.opened);
  EXPECT_EQ(listing.names, (std::vector<std::string>{"10", "9", "B2", "Z", "_", "a", "b.txt", "dir", "\xc3\xa9"}));
}

TEST(SortedEntryNamesTest, UnreadableDirectoryIsNotOpened) {
  TempDir temp;
  writeFile(temp / "file");
  EXPECT_FALSE(uninstall::sortedEntryNames(temp / "missing").opened);
  EXPECT_FALSE(uninstall::sortedEntryNames(temp / "file").opened);
  EXPECT_TRUE(uninstall::sortedEntryNames(temp / "missing").names.empty());
}

TEST(SortedEntryNamesTest, ALinkToADirectoryIsNotListed) {
  TempDir temp;
  writeFile(temp / "target/inside.txt");
  if (!fixture::makeDirectoryLink(temp / "link", temp / "target"))
    GTEST_SKIP() << "this system cannot make directory links";
  uninstall::SortedNames listing = uninstall::sortedEntryNames(temp / "link");
  EXPECT_FALSE(listing.opened);
  EXPECT_TRUE(listing.names.empty());
  EXPECT_EQ(uninstall::sortedEntryNames(temp / "target").names, std::vector<std::string>{"inside.txt"});
}

}  // namespace
