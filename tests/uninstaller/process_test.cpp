// The native uninstaller binary as a whole: its answer comes through standard
// input, which the test always supplies itself, and its boxes go to stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "fixture.hpp"
#include "fixture_posix.hpp"
#include "uninstaller_messages.hpp"

namespace {

using fixture::TempDir;
using fixture::writeFile;

constexpr const char* kStartMenuTail = "Microsoft/Windows/Start Menu/Programs/Copperfinch ORCHARDLEXICA";
constexpr const char* kInstallTail = "Programs/Copperfinch-ORCHARDLEXICA-Clean";
constexpr const char* kStateTail = "Copperfinch-ORCHARDLEXICA-Clean-State";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
  int status = -1;
  std::string errorOutput;
};

// Runs `program` with exactly `environment`, `answer` as its whole standard input
// and `directory` as its current directory.
Outcome runUninstaller(const TempDir& temp, const std::string& program,
                       const std::map<std::string, std::string>& environment, const std::string& answer,
                       const std::string& directory) {
  std::string input = temp / "stdin.txt", errors = temp / "stderr.txt";
  writeFile(input, answer);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<std::string> lines;
  for (const auto& [name, value] : environment) lines.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& line : lines) envp.push_back(line.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  Outcome outcome;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return outcome;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  outcome.errorOutput = readFile(errors);
  return outcome;
}

std::string box(std::string_view text) { return "Copperfinch ORCHARDLEXICA: " + std::string(text); }

// A user profile with the product installed, and a launcher that has run once.
struct Profile {
  explicit Profile(const TempDir& temp)
      : home(temp / "home"),
        local(fixture::join(home, "AppData/Local")),
        roaming(fixture::join(home, "AppData/Roaming")),
        install(fixture::join(local, kInstallTail)),
        startMenu(fixture::join(roaming, kStartMenuTail)),
        desktopCopy(fixture::join(home, "Desktop/Copperfinch ORCHARDLEXICA.exe")),
        state(fixture::join(local, kStateTail)) {
    writeFile(fixture::join(install, "web/index.html"), "<!doctype html>");
    writeFile(fixture::join(install, "web/assets/app.js"), "app");
    writeFile(fixture::join(install, "copperfinch-clean-launcher.exe"), "launcher");
    writeFile(fixture::join(startMenu, "Copperfinch ORCHARDLEXICA.lnk"), "link");
    writeFile(fixture::join(startMenu, "Uninstall.lnk"), "link");
    writeFile(desktopCopy, "launcher copy");
    writeFile(fixture::join(home, "Desktop/unrelated.txt"), "mine");
    writeFile(fixture::join(state, "server-port.txt"), "18820");
    writeFile(fixture::join(state, "EdgeProfile/Local State"), "{}");
    fixture::makeReadOnly(desktopCopy);
    fixture::makeReadOnly(fixture::join(startMenu, "Uninstall.lnk"));
  }

  std::map<std::string, std::string> environment() const {
    return {{"LOCALAPPDATA", local}, {"APPDATA", roaming}, {"USERPROFILE", home}, {"PATH", "/usr/bin:/bin"}};
  }

  std::string home, local, roaming, install, startMenu, desktopCopy, state;
};

TEST(UninstallerProcessTest, AnsweringNoOrNothingChangesNothing) {
  for (const char* answer : {"n\n", "no\n", "", "Y\n"}) {
    TempDir temp;
    Profile profile(temp);
    std::vector<std::string> before = fixture::snapshot(profile.home);
    Outcome outcome = runUninstaller(temp, UNINSTALLER_PROGRAM, profile.environment(), answer, temp.path());
    EXPECT_EQ(outcome.status, 0) << answer;
    EXPECT_EQ(fixture::snapshot(profile.home), before) << answer;
    EXPECT_EQ(outcome.errorOutput, box(messages::confirmation) + "\n[yes/no] ") << answer;
  }
}

TEST(UninstallerProcessTest, YesRemovesTheProductAndLeavesTheRest) {
  TempDir temp;
  Profile profile(temp);
  std::vector<std::string> state = fixture::snapshot(profile.state);
  Outcome outcome = runUninstaller(temp, UNINSTALLER_PROGRAM, profile.environment(), "y\n", temp.path());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errorOutput, box(messages::confirmation) + "\n[yes/no] " + box(messages::completion) + "\n");
  EXPECT_FALSE(fixture::exists(profile.desktopCopy));
  EXPECT_FALSE(fixture::exists(profile.startMenu));
  EXPECT_TRUE(fixture::exists(fixture::join(profile.roaming, "Microsoft/Windows/Start Menu/Programs")));
  EXPECT_TRUE(fixture::exists(profile.install));  // deleted only at the restart
  EXPECT_TRUE(fixture::snapshot(profile.install).empty());
  EXPECT_EQ(fixture::snapshot(profile.state), state);
  EXPECT_EQ(readFile(fixture::join(profile.home, "Desktop/unrelated.txt")), "mine");

  // A second run finds nothing to remove and still reports completion.
  std::vector<std::string> after = fixture::snapshot(profile.home);
  Outcome again = runUninstaller(temp, UNINSTALLER_PROGRAM, profile.environment(), "yes\n", temp.path());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.errorOutput, box(messages::confirmation) + "\n[yes/no] " + box(messages::completion) + "\n");
  EXPECT_EQ(fixture::snapshot(profile.home), after);
}

TEST(UninstallerProcessTest, StartedFromTheInstallDirectoryItSparesItsOwnFile) {
  TempDir temp;
  Profile profile(temp);
  std::string own = fixture::join(profile.install, "copperfinch-clean-uninstaller");
  std::filesystem::copy_file(UNINSTALLER_PROGRAM, own);
  Outcome outcome = runUninstaller(temp, own, profile.environment(), "y\n", temp.path());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(fixture::snapshot(profile.install).size(), 1u);
  EXPECT_EQ(readFile(own), readFile(UNINSTALLER_PROGRAM));
  EXPECT_FALSE(fixture::exists(profile.startMenu));
}

// Each of the three locations is a link to something of the user's that must survive:
// the install directory and the Start Menu folder to directories, the desktop copy to a
// file. A link goes at most as a link; nothing behind one is removed.
TEST(UninstallerProcessTest, LinksAtTheTopAreNeverFollowed) {
  TempDir temp;
  Profile profile(temp);
  std::string kept = temp / "kept";
  writeFile(fixture::join(kept, "folder/letter.txt"), "the user's letter");
  writeFile(fixture::join(kept, "folder/Copperfinch-ORCHARDLEXICA-Clean-State/server-port.txt"), "18820");
  writeFile(fixture::join(kept, "menu/Copperfinch ORCHARDLEXICA.lnk"), "another menu");
  writeFile(fixture::join(kept, "photo.jpg"), "a photo");
  std::filesystem::remove_all(profile.install);
  std::filesystem::remove_all(profile.startMenu);
  std::filesystem::remove(profile.desktopCopy);
  std::filesystem::create_directory_symlink(fixture::join(kept, "folder"), profile.install);
  std::filesystem::create_directory_symlink(fixture::join(kept, "menu"), profile.startMenu);
  std::filesystem::create_symlink(fixture::join(kept, "photo.jpg"), profile.desktopCopy);
  std::vector<std::string> before = fixture::snapshot(kept);

  Outcome outcome = runUninstaller(temp, UNINSTALLER_PROGRAM, profile.environment(), "y\n", temp.path());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errorOutput, box(messages::confirmation) + "\n[yes/no] " + box(messages::completion) + "\n");
  EXPECT_EQ(fixture::snapshot(kept), before);
  EXPECT_EQ(before.size(), 7u);
  EXPECT_TRUE(std::filesystem::is_symlink(profile.install));  // left for the restart
  EXPECT_FALSE(fixture::exists(profile.startMenu));
  EXPECT_FALSE(fixture::exists(profile.desktopCopy));
  EXPECT_EQ(readFile(fixture::join(profile.home, "Desktop/unrelated.txt")), "mine");
}

std::string completedRun() {
  return box(messages::confirmation) + "\n[yes/no] " + box(messages::completion) + "\n";
}

// Takes away what is left of a deep chain, which std::filesystem cannot reach.
struct DeepChain {
  std::string root, name;
  int depth;
  ~DeepChain() { fixture::removeDeepChain(root, name, depth); }
};

TEST(UninstallerProcessTest, ATreeDeeperThanThePathLimitIsRemovedWhole) {
  TempDir temp;
  Profile profile(temp);
  DeepChain chain{profile.install, std::string(200, 'd'), 30};
  ASSERT_TRUE(fixture::makeDeepChain(chain.root, chain.name, chain.depth));

  Outcome outcome = runUninstaller(temp, UNINSTALLER_PROGRAM, profile.environment(), "y\n", temp.path());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errorOutput, completedRun());
  EXPECT_FALSE(fixture::exists(fixture::join(profile.install, chain.name)));
  EXPECT_TRUE(fixture::snapshot(profile.install).empty());
}

// A folder of the user's bind-mounted into the install directory: the mount point
// stays, nothing in it is removed, everything else goes as usual.
TEST(UninstallerProcessTest, AMountInsideTheInstallDirectoryIsNotWalked) {
  TempDir temp;
  Profile profile(temp);
  std::string kept = temp / "kept", mountPoint = fixture::join(profile.install, "web/shared");
  writeFile(fixture::join(kept, "letters/letter.txt"), "the user's letter");
  fixture::makeDirectories(mountPoint);
  std::vector<std::string> before = fixture::snapshot(kept);
  std::string failure = fixture::runWithPrivateMounts([&]() -> std::string {
    std::string mounted = fixture::mountAt(kept, mountPoint);
    if (!mounted.empty()) return mounted;
    Outcome outcome = runUninstaller(temp, UNINSTALLER_PROGRAM, profile.environment(), "y\n", temp.path());
    std::string result;
    if (outcome.status != 0 || outcome.errorOutput != completedRun()) result += "not completed: " + outcome.errorOutput;
    if (fixture::snapshot(mountPoint) != before) result += "the mounted folder changed; ";
    std::vector<std::string> left{"web/", "web/shared/", "web/shared/letters/",
                                  "web/shared/letters/letter.txt=the user's letter"};
    if (fixture::snapshot(profile.install) != left) result += "the rest stayed; ";
    return result;
  });
  if (failure.starts_with("skip: ")) GTEST_SKIP() << failure.substr(6);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(fixture::snapshot(kept), before);
  EXPECT_EQ(before.size(), 2u);
}

enum class Value { unset, empty, relative, full };

struct VariableCase {
  Value local, roaming, profile;
};

void setVariable(std::map<std::string, std::string>& environment, const std::string& name, Value value,
                 const std::string& fullValue) {
  if (value == Value::empty) environment[name] = "";
  if (value == Value::relative) environment[name] = "rel";
  if (value == Value::full) environment[name] = fullValue;
}

TEST(UninstallerProcessTest, UnusableVariablesNeverReachTheCurrentDirectory) {
  TempDir temp;
  // Decoys where a location would land if an unusable variable were taken as it is.
  std::string current = temp / "current";
  for (const char* base : {"", "rel/"})
    for (const char* tail :
         {"Programs/Copperfinch-ORCHARDLEXICA-Clean/web/index.html", "Desktop/Copperfinch ORCHARDLEXICA.exe",
          "Microsoft/Windows/Start Menu/Programs/Copperfinch ORCHARDLEXICA/x.lnk"})
      writeFile(fixture::join(current, std::string(base) + tail), "decoy");
  std::vector<std::string> decoys = fixture::snapshot(current);
  ASSERT_EQ(decoys.size(), 25u);

  for (VariableCase c :
       {VariableCase{Value::unset, Value::empty, Value::relative},
        VariableCase{Value::full, Value::relative, Value::unset}, VariableCase{Value::empty, Value::full, Value::full},
        VariableCase{Value::relative, Value::unset, Value::empty}}) {
    TempDir round;
    Profile profile(round);
    std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin"}};
    setVariable(environment, "LOCALAPPDATA", c.local, profile.local);
    setVariable(environment, "APPDATA", c.roaming, profile.roaming);
    setVariable(environment, "USERPROFILE", c.profile, profile.home);
    Outcome outcome = runUninstaller(round, UNINSTALLER_PROGRAM, environment, "y\n", current);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errorOutput, box(messages::confirmation) + "\n[yes/no] " + box(messages::completion) + "\n");
    EXPECT_EQ(fixture::snapshot(current), decoys);
    EXPECT_EQ(fixture::snapshot(profile.install).empty(), c.local == Value::full);
    EXPECT_EQ(fixture::exists(profile.startMenu), c.roaming != Value::full);
    EXPECT_EQ(fixture::exists(profile.desktopCopy), c.profile != Value::full);
  }
}

}  // namespace
