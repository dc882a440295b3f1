// Files of the web root that lie at the paths of other routes: the route table
// sends those paths elsewhere, and the static route must not serve such a file
// under any other spelling that the file system takes for the same name.
#include <gtest/gtest.h>

#include "files/open_entry.hpp"
#include "platform/file_reading.hpp"
#include "platform/name_lookup_testing.hpp"
#include "served_root.hpp"

namespace {

using namespace files_test;

const std::string kStart = "<!doctype html>\n<title>start</title>\n";
const std::string kLongName = "a-rather-long-script-name.javascript";

// Each route file holds its own name, so a body that leaks one says which.
const std::vector<std::string> kRouteFiles = {"index.php", "wordmap.php", "auth-gateway.php", "__internet_check",
                                              "__copperfinch_health"};

std::string routeFileBytes(const std::string& name) { return "route file " + name + "\n"; }

fs::path buildRoot() {
  fs::path root = freshDirectory("route-files");
  writeFile(root / "index.html", kStart, kFileTime);
  for (const std::string& name : kRouteFiles) writeFile(root / name, routeFileBytes(name), kFileTime);
  writeFile(root / "docs" / "index.php", "docs script\n", kFileTime);
  writeFile(root / kLongName, "long name\n", kFileTime);
  return root;
}

using RouteFilesTest = ServedSuite<::testing::Test, buildRoot>;

struct SpellingCase {
  std::string target;
  int status;
  std::string body;  // for a redirect, the location
};

const std::string kNotFound = "404 page not found\n";

void expectAnswer(std::uint16_t port, const SpellingCase& c) {
  SCOPED_TRACE(c.target);
  Response response = fetch(port, "GET", c.target);
  EXPECT_EQ(response.status, c.status);
  if (c.status == 301) {
    EXPECT_EQ(response.header("location"), c.body);
  } else {
    EXPECT_EQ(response.body, c.body);
  }
  EXPECT_EQ(response.body.find("route file"), std::string::npos) << response.body;
}

// On Windows each of these names a route file; elsewhere most name nothing. Either
// way the answer is that of a missing file.
TEST_F(RouteFilesTest, OtherSpellingsOfARouteFileAreNotFound) {
  const SpellingCase cases[] = {
      {"/INDEX.PHP", 404, kNotFound},
      {"/Index.php", 404, kNotFound},
      {"/index.php.", 404, kNotFound},
      {"/index.php%20", 404, kNotFound},
      {"/index.php..", 404, kNotFound},
      {"/index.php.%20.%20", 404, kNotFound},
      {"/WORDMAP.PHP", 404, kNotFound},
      {"/wordmap.php%20%20", 404, kNotFound},
      {"/Auth-Gateway.PHP", 404, kNotFound},
      {"/auth-gateway.php.", 404, kNotFound},
      {"/__INTERNET_CHECK", 404, kNotFound},
      {"/__internet_check.", 404, kNotFound},
      {"/__Copperfinch_Health", 404, kNotFound},
      {"/__copperfinch_health%20", 404, kNotFound},
  };
  for (const SpellingCase& c : cases) expectAnswer(port(), c);
}

// A route file asked for with a trailing slash is sent to the path without it,
// where its route answers; the routes themselves answer as ever, and a file of the
// same name deeper down is an ordinary file.
TEST_F(RouteFilesTest, RoutesKeepTheirPathsAndOtherFilesAreServed) {
  const SpellingCase cases[] = {
      {"/index.php/", 301, "../index.php"},
      {"/wordmap.php/", 301, "../wordmap.php"},
      {"/index.php", 200, kStart},
      {"/", 200, kStart},
      {"/docs/index.php", 200, "docs script\n"},
      {"/" + kLongName, 200, "long name\n"},
  };
  for (const SpellingCase& c : cases) expectAnswer(port(), c);
}

struct LexicalCase {
  std::string a, b;
  bool same;
};

TEST(LexicallySameEntryTest, FoldsAsciiCaseAndDropsTrailingDotsAndSpacesPerElement) {
  const LexicalCase cases[] = {
      {"/index.php", "/index.php", true},
      {"/INDEX.PHP", "/index.php", true},
      {"/index.php.", "/index.php", true},
      {"/index.php. .. ", "/index.php", true},
      {"/Docs. /Index.PHP ", "/docs/index.php", true},
      {"/", "/", true},
      {"/index.ph", "/index.php", false},
      {"/index.phpx", "/index.php", false},
      {"/index.php_", "/index.php", false},
      {"/ index.php", "/index.php", false},
      {"/index .php", "/index.php", false},
      {"/docs/index.php", "/index.php", false},
      {"/index.php/x", "/index.php", false},
      {"/index.php", "/index.php/x", false},
      {"/\xC3\x89.php", "/\xC3\xA9.php", false},  // only ASCII letters fold
  };
  for (const LexicalCase& c : cases) {
    EXPECT_EQ(files::lexicallySameEntry(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(files::lexicallySameEntry(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

// Some file systems cannot name an open file (GetFinalPathNameByHandleW fails on
// them); the suite serves the same web root with the system's lookup replaced by a
// stand-in that always fails.
class UnnamedRouteFilesTest : public RouteFilesTest {
 protected:
  static void SetUpTestSuite() {
    platform::testing::failNameLookups(true);
    RouteFilesTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    RouteFilesTest::TearDownTestSuite();
    platform::testing::failNameLookups(false);
  }
};

TEST(NameLookupStandInTest, MakesEveryNameUnknownUntilPutBack) {
  fs::path root = freshDirectory("name-lookup");
  writeFile(root / "app.js", "app\n");
  platform::OpenResult opened = platform::openForReading(utf8Text(root / "app.js"));
  ASSERT_EQ(opened.error, platform::FsError::none);
  EXPECT_TRUE(platform::resolvedName(opened.file, utf8Text(root), "/app.js").known);
  platform::testing::failNameLookups(true);
  EXPECT_FALSE(platform::resolvedName(opened.file, utf8Text(root), "/app.js").known);
  platform::testing::failNameLookups(false);
  platform::ResolvedName back = platform::resolvedName(opened.file, utf8Text(root), "/app.js");
  EXPECT_TRUE(back.known);
  EXPECT_EQ(back.path, "/app.js");
}

// Without the system's name the spelling decides: a route file is still missing
// under every spelling that differs only in ASCII letter case and trailing dots
// and spaces, and everything else is served, the start page at "/" among them.
TEST_F(UnnamedRouteFilesTest, RouteFilesStayMissingAndOtherFilesAreServed) {
  const SpellingCase cases[] = {
      {"/", 200, kStart},
      {"/index.php", 200, kStart},
      {"/index.php/", 301, "../index.php"},
      {"/docs/index.php", 200, "docs script\n"},
      {"/" + kLongName, 200, "long name\n"},
      {"/INDEX.PHP", 404, kNotFound},
      {"/Index.php", 404, kNotFound},
      {"/index.php.", 404, kNotFound},
      {"/index.php%20", 404, kNotFound},
      {"/index.php.%20.%20", 404, kNotFound},
      {"/WORDMAP.PHP", 404, kNotFound},
      {"/wordmap.php%20%20", 404, kNotFound},
      {"/Auth-Gateway.PHP", 404, kNotFound},
      {"/__INTERNET_CHECK.", 404, kNotFound},
      {"/__copperfinch_health%20", 404, kNotFound},
#ifdef _WIN32
      {"/Index.HTML", 200, kStart},
      {"/DOCS/INDEX.PHP.", 200, "docs script\n"},
      {"/" + kLongName + "..", 200, "long name\n"},
#endif
  };
  for (const SpellingCase& c : cases) expectAnswer(port(), c);
}

#ifdef _WIN32
std::string shortName(const fs::path& path) {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return utf8Text(fs::path(std::wstring(buffer, length)).filename());
}

// Windows also opens a file by its short 8.3 name and in any letter case: an
// ordinary file is served that way, a route file is not.
TEST_F(RouteFilesTest, ShortNamesAndLetterCaseReachOnlyOrdinaryFiles) {
  std::string gatewayShort = shortName(root() / "auth-gateway.php");
  std::string longShort = shortName(root() / kLongName);
  ASSERT_FALSE(gatewayShort.empty());
  ASSERT_NE(gatewayShort, "auth-gateway.php");
  ASSERT_NE(longShort, kLongName);
  const SpellingCase cases[] = {
      {"/" + gatewayShort, 404, kNotFound},
      {"/" + lowerCase(gatewayShort), 404, kNotFound},
      {"/" + gatewayShort + ".", 404, kNotFound},
      {"/INDEX.PHP/", 301, "../INDEX.PHP"},  // which is then not found
      {"/" + longShort, 200, "long name\n"},
      {"/DOCS/INDEX.PHP", 200, "docs script\n"},
      {"/Index.HTML", 200, kStart},
  };
  for (const SpellingCase& c : cases) expectAnswer(port(), c);
}
#endif

}  // namespace
