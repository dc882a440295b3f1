#include "install_directory.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "platform/file_system.hpp"

namespace {

using fixture::TempDir;
using fixture::writeFile;

constexpr const char* kOwnName = "copperfinch-clean-uninstaller.exe";

// An install directory as the installer leaves it, with the uninstaller in it.
std::string makeInstall(const TempDir& temp) {
  std::string install = temp / "Copperfinch-ORCHARDLEXICA-Clean";
  writeFile(fixture::join(install, "web/index.html"), "<!doctype html>");
  writeFile(fixture::join(install, "web/data/wordmap.json"), "{}");
  writeFile(fixture::join(install, "copperfinch-clean-launcher.exe"), "launcher");
  writeFile(fixture::join(install, kOwnName), "uninstaller");
  writeFile(fixture::join(install, "zz-last.txt"));
  return install;
}

char separator() { return platform::pathSeparator(); }

TEST(InstallDirectoryTest, TheOwnFileIsSparedAndEverythingElseGoes) {
  TempDir temp;
  std::string install = makeInstall(temp);
  uninstall::clearInstallDirectory(install, fixture::join(install, kOwnName), separator());
  EXPECT_EQ(fixture::snapshot(install), std::vector<std::string>{std::string(kOwnName) + "=uninstaller"});
}

TEST(InstallDirectoryTest, AnOwnPathWrittenDifferentlyStillNamesTheOwnFile) {
  TempDir temp;
  std::string install = makeInstall(temp);
  std::string own =
      install + separator() + "." + separator() + "web" + separator() + ".." + separator() + separator() + kOwnName;
  uninstall::clearInstallDirectory(install, own, separator());
  EXPECT_EQ(fixture::snapshot(install), std::vector<std::string>{std::string(kOwnName) + "=uninstaller"});
}

TEST(InstallDirectoryTest, ACopyStartedFromElsewhereSparesNothing) {
  TempDir temp;
  std::string install = makeInstall(temp);
  writeFile(temp / kOwnName, "the running copy");
  uninstall::clearInstallDirectory(install, temp / kOwnName, separator());
  EXPECT_TRUE(fixture::snapshot(install).empty());
  EXPECT_TRUE(fixture::exists(install));
  EXPECT_TRUE(fixture::exists(temp / kOwnName));
}

TEST(InstallDirectoryTest, AnOwnPathDifferingOnlyInLetterCaseIsNotSpared) {
  TempDir temp;
  std::string install = makeInstall(temp);
  uninstall::clearInstallDirectory(install, fixture::join(install, "COPPERFINCH-clean-uninstaller.exe"), separator());
  EXPECT_TRUE(fixture::snapshot(install).empty());
}

TEST(InstallDirectoryTest, WithoutAnOwnPathNothingIsSpared) {
  TempDir temp;
  std::string install = makeInstall(temp);
  uninstall::clearInstallDirectory(install, std::nullopt, separator());
  EXPECT_TRUE(fixture::snapshot(install).empty());
}

TEST(InstallDirectoryTest, AnInstallDirectoryThatIsAFileIsLeftAlone) {
  TempDir temp;
  std::string install = temp / "Copperfinch-ORCHARDLEXICA-Clean";
  writeFile(install, "not a directory");
  uninstall::clearInstallDirectory(install, std::nullopt, separator());
  EXPECT_EQ(fixture::snapshot(temp.path()),
            std::vector<std::string>{"Copperfinch-ORCHARDLEXICA-Clean=not a directory"});
}

// An install folder moved elsewhere and linked back, or a link that points where it
// never should (here at a stand-in for the user's profile): what lies behind the link
// is not the uninstaller's to empty, and the link stays for the restart-time request.
TEST(InstallDirectoryTest, AnInstallDirectoryThatIsALinkIsNotEntered) {
  TempDir temp;
  std::string profile = temp / "profile";
  writeFile(fixture::join(profile, "Documents/letter.txt"), "the user's own");
  writeFile(fixture::join(profile, "AppData/Local/state.txt"), "state");
  writeFile(fixture::join(profile, kOwnName), "uninstaller");
  std::string install = temp / "Copperfinch-ORCHARDLEXICA-Clean";
  if (!fixture::makeDirectoryLink(install, profile)) GTEST_SKIP() << "this system cannot make directory links";
  std::vector<std::string> before = fixture::snapshot(profile);

  uninstall::clearInstallDirectory(install, fixture::join(install, kOwnName), separator());
  uninstall::clearInstallDirectory(install, std::nullopt, separator());
  EXPECT_EQ(fixture::snapshot(profile), before);
  EXPECT_EQ(before.size(), 6u);
  EXPECT_TRUE(fixture::exists(install));
}

TEST(InstallDirectoryTest, AMissingInstallDirectoryIsNoFailure) {
  TempDir temp;
  uninstall::clearInstallDirectory(temp / "missing", std::nullopt, separator());
  EXPECT_TRUE(fixture::snapshot(temp.path()).empty());
}

struct OwnFileCase {
  const char* entry;
  const char* own;
  char separator;
  bool same;
};

void PrintTo(const OwnFileCase& c, std::ostream* out) { *out << c.entry << " vs " << c.own; }

class OwnFileTest : public testing::TestWithParam<OwnFileCase> {};

TEST_P(OwnFileTest, NormalisedThenComparedByteForByte) {
  const OwnFileCase& c = GetParam();
  EXPECT_EQ(uninstall::isOwnFile(c.entry, c.own, c.separator), c.same) << c.entry << " vs " << c.own;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnFileTest,
    testing::Values(OwnFileCase{"C:\\L\\Programs\\X\\u.exe", "C:\\L\\Programs\\X\\u.exe", '\\', true},
                    OwnFileCase{"C:\\L\\Programs\\X\\u.exe", "C:/L/Programs//X/./u.exe", '\\', true},
                    OwnFileCase{"C:\\L\\Programs\\X\\u.exe", "C:\\L\\Programs\\X\\web\\..\\u.exe", '\\', true},
                    OwnFileCase{"C:\\L\\Programs\\X\\u.exe", "C:\\L\\Programs\\X\\U.exe", '\\', false},
                    OwnFileCase{"C:\\L\\Programs\\X\\u.exe", "c:\\L\\Programs\\X\\u.exe", '\\', false},
                    OwnFileCase{"C:\\L\\Programs\\X\\u.exe", "C:\\L\\Programs\\X\\u.exe.", '\\', false},
                    OwnFileCase{"C:\\L\\Programs\\X\\u.exe", "C:\\Elsewhere\\u.exe", '\\', false},
                    OwnFileCase{"\\\\host\\share\\X\\u.exe", "//host/share/X/u.exe", '\\', true},
                    OwnFileCase{"/home/a/X/u", "/home/a//X/./u", '/', true},
                    OwnFileCase{"/home/a/X/u", "/home/a/X/U", '/', false},
                    OwnFileCase{"/home/a/X/u", "\\home\\a\\X\\u", '/', false}));

}  // namespace
