/*
 * Checks how a request path becomes a file name in two steps: files::fileElements cleans the path
 * and splits it into elements or refuses it, and files::fileSystemPath joins elements below a
 * root. files::lastElement, which works on the path text alone, has its own test.
 */
#include <gtest/gtest.h>

#include "files/request_path.hpp"

namespace {

using Elements = std::vector<std::string>;

// The path is a std::string because one row holds a zero byte, which would end a C string.
struct PathCase {
  std::string path;
  // An empty list is no refusal: "/" is accepted and names the root itself.
  std::optional<Elements> elements;  // nothing: refused
};

// Device names are compared in any letter case, up to the first dot and without the spaces before
// it: "/con  .txt" is cut to "con" and refused, while "/ con" keeps its leading space and passes.
TEST(RequestPathTest, CleansAsARootedPathAndRefusesForeignNames) {
  const PathCase cases[] = {
      {"/", Elements{}},
      {"/../../etc/passwd", Elements{"etc", "passwd"}},
      {"/x/CON/../y", Elements{"x", "y"}},  // cleaned away before any check
      {"/a:b", std::nullopt},
      {"/file.txt::$DATA", std::nullopt},
      {"/a\\..\\b", std::nullopt},
      {std::string("/a\0b", 4), std::nullopt},
      {"/CON", std::nullopt},
      {"/con", std::nullopt},
      {"/CoN", std::nullopt},
      {"/nul.txt", std::nullopt},
      {"/NUL.tar.gz", std::nullopt},
      {"/con ", std::nullopt},
      {"/con  .txt", std::nullopt},
      {"/aux.", std::nullopt},
      {"/prn/x", std::nullopt},
      {"/x/prn.html", std::nullopt},
      {"/COM1", std::nullopt},
      {"/com9.log", std::nullopt},
      {"/lpt5", std::nullopt},
      {"/LPT\xC2\xB9", std::nullopt},   // superscript one
      {"/com\xC2\xB2", std::nullopt},   // superscript two
      {"/COM\xC2\xB3.txt", std::nullopt},  // superscript three
      {"/conin$", std::nullopt},
      {"/CONOUT$.txt", std::nullopt},
      {"/COM0", Elements{"COM0"}},
      {"/COM10", Elements{"COM10"}},
      {"/LPT\xE2\x81\xB4", Elements{"LPT\xE2\x81\xB4"}},  // superscript four is no port
      {"/CONIN", Elements{"CONIN"}},
      {"/console", Elements{"console"}},
      {"/connect.js", Elements{"connect.js"}},
      {"/auxiliary.txt", Elements{"auxiliary.txt"}},
      {"/ con", Elements{" con"}},
      {"/lpt", Elements{"lpt"}},
      {"/\xE0\xA6\xB6\xE0\xA6\xAC\xE0\xA7\x8D\xE0\xA6\xA6.txt", Elements{"\xE0\xA6\xB6\xE0\xA6\xAC\xE0\xA7\x8D\xE0\xA6\xA6.txt"}},
  };
  for (const PathCase& c : cases) EXPECT_EQ(files::fileElements(c.path), c.elements) << c.path;
}

TEST(RequestPathTest, JoinsBelowTheRoot) {
  EXPECT_EQ(files::fileSystemPath("/srv/web", {"a", "b.txt"}, '/'), "/srv/web/a/b.txt");
  EXPECT_EQ(files::fileSystemPath("/srv/web/", {"a"}, '/'), "/srv/web/a");
  EXPECT_EQ(files::fileSystemPath("/srv/web", {}, '/'), "/srv/web");
  // The separator is an argument, so the Windows form is tested on every platform.
  EXPECT_EQ(files::fileSystemPath("C:\\Users\\u\\web", {"data", "x.json"}, '\\'), "C:\\Users\\u\\web\\data\\x.json");
}

TEST(RequestPathTest, LastElementIgnoresTrailingSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b", "b"}, {"/a/b/", "b"}, {"/app.js//", "app.js"}, {"/", "/"}, {"///", "/"}, {"", "."}, {"a", "a"},
  };
  for (auto [path, last] : cases) EXPECT_EQ(files::lastElement(path), last) << path;
}

}  // namespace
