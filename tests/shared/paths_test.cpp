/*
 * Checks path handling that works on text alone, with the separator passed in so that Windows and
 * POSIX rules are both tested on either system. Tables of cases cover cleaning a path, splitting
 * it into elements below a root and telling full paths from relative ones, while joining is
 * checked directly.
 */
#include "paths.hpp"

#include <gtest/gtest.h>

namespace {

struct NormaliseCase {
  const char* input;
  char separator;
  const char* expected;
};

class NormaliseTest : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(NormaliseTest, CleansLexically) {
  const NormaliseCase& c = GetParam();
  EXPECT_EQ(paths::normalise(c.input, c.separator), c.expected) << c.input;
}

// In C:\a\..\..\b the first ".." removes a and the second is dropped at the drive root, leaving
// C:\b. A relative path has no root to stop at, so relative\..\..\x keeps one ".." and gives ..\x.
// The double backslash that starts a server path survives, although repeated separators elsewhere
// shrink to one.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormaliseTest,
    ::testing::Values(
        NormaliseCase{"C:\\Users\\me\\AppData\\Local", '\\', "C:\\Users\\me\\AppData\\Local"},
        NormaliseCase{"C:/Users//me/./AppData\\Local\\", '\\', "C:\\Users\\me\\AppData\\Local"},
        NormaliseCase{"C:\\a\\..\\..\\b", '\\', "C:\\b"},
        NormaliseCase{"C:\\Program Files (x86)\\Microsoft", '\\', "C:\\Program Files (x86)\\Microsoft"},
        NormaliseCase{"\\\\server\\share\\x\\..\\y", '\\', "\\\\server\\share\\y"},
        NormaliseCase{"relative\\..\\..\\x", '\\', "..\\x"},
        NormaliseCase{"", '\\', "."},
        NormaliseCase{"/tmp//a/./b/../c/", '/', "/tmp/a/c"},
        NormaliseCase{"/../x", '/', "/x"},
        NormaliseCase{"a\\b", '/', "a\\b"},  // a backslash is a name character off Windows
        NormaliseCase{"/", '/', "/"}));

// A ".." removes the element before it, or nothing when none is left: /a/b/../../../c loses b,
// then a, and ends as just c. Three dots are an ordinary name.
TEST(ElementsBelowRootTest, DotsNeverRiseAboveTheRoot) {
  using Elements = std::vector<std::string_view>;
  const std::pair<std::string_view, Elements> cases[] = {
      {"/", Elements{}},
      {"", Elements{}},
      {"/a/b", Elements{"a", "b"}},
      {"//a///b/", Elements{"a", "b"}},
      {"/a/./b/.", Elements{"a", "b"}},
      {"/a/../b", Elements{"b"}},
      {"/..", Elements{}},
      {"/../../etc/passwd", Elements{"etc", "passwd"}},
      {"/a/b/../../../c", Elements{"c"}},
      {"/a/.../b", Elements{"a", "...", "b"}},
      {"a\\..\\b", Elements{"a\\..\\b"}},  // a backslash is a name character off Windows
  };
  for (const auto& [path, elements] : cases) EXPECT_EQ(paths::elementsBelowRoot(path, '/'), elements) << path;
}

TEST(JoinTest, SkipsEmptyPartsAndNormalises) {
  EXPECT_EQ(paths::join({"C:\\Local\\", "", "Programs", "x"}, '\\'), "C:\\Local\\Programs\\x");
  EXPECT_EQ(paths::join({"/home/u/.local", "a/../b"}, '/'), "/home/u/.local/b");
  // With nothing to join the result stays empty, unlike normalise, which turns an empty path into
  // ".".
  EXPECT_EQ(paths::join({"", ""}, '/'), "");
}

struct FullPathCase {
  const char* path;
  char separator;
  bool full;
};

class FullPathTest : public testing::TestWithParam<FullPathCase> {};

TEST_P(FullPathTest, OnlyPathsIndependentOfTheCurrentDirectory) {
  EXPECT_EQ(paths::isFullPath(GetParam().path, GetParam().separator), GetParam().full) << GetParam().path;
}

// On Windows a full path needs a drive letter, a colon and a separator, or two backslashes and a
// host. C: and C:x depend on the drive's current directory and \x on the current drive, so they
// are not full. With '/' as separator only a leading slash counts, which rules out C:\x.
INSTANTIATE_TEST_SUITE_P(Cases, FullPathTest,
                         testing::Values(FullPathCase{"C:\\x", '\\', true}, FullPathCase{"c:/x", '\\', true},
                                         FullPathCase{"C:\\", '\\', true}, FullPathCase{"\\\\host\\share", '\\', true},
                                         FullPathCase{"\\\\?\\C:\\x", '\\', true}, FullPathCase{"C:", '\\', false},
                                         FullPathCase{"C:x", '\\', false}, FullPathCase{"\\x", '\\', false},
                                         FullPathCase{"\\\\\\x", '\\', false}, FullPathCase{"x\\y", '\\', false},
                                         FullPathCase{"1:\\x", '\\', false}, FullPathCase{"", '\\', false},
                                         FullPathCase{"/home/a", '/', true}, FullPathCase{"home/a", '/', false},
                                         FullPathCase{"", '/', false}, FullPathCase{"C:\\x", '/', false}));

}  // namespace
