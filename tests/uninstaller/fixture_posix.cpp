// Fixture services on POSIX. Root passes every permission check, so the cases that
// depend on one run in a child that has become an ordinary user.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "fixture.hpp"

namespace fs = std::filesystem;

namespace fixture {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

void chownTree(const fs::path& root, uid_t user, gid_t group) {
  lchown(root.c_str(), user, group);
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(root, error))) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) chownTree(entry.path(), user, group);
}

bool becomeOrdinaryUser() {
  return setgroups(0, nullptr) == 0 && setgid(kNoGroup) == 0 && setuid(kNobody) == 0 && geteuid() != 0;
}

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string readAll(int fd) {
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

bool makeReadOnly(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && chmod(path.c_str(), st.st_mode & 07555) == 0;
}

bool makeDirectoryLink(const std::string& link, const std::string& target) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool makeUnlistable(const std::string& directory) { return chmod(directory.c_str(), 0300) == 0; }

void makeRemovable(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  chmod(path.c_str(), 0700);
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) makeRemovable(entry.path().string());
}

std::string runWithPermissionChecks(const std::string& workDirectory, const std::function<std::string()>& check) {
  if (geteuid() != 0) return check();
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "no pipe";
  chownTree(workDirectory, kNobody, kNoGroup);
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    writeAll(pipeEnds[1], becomeOrdinaryUser() ? check() : "cannot leave root");
    _exit(0);
  }
  close(pipeEnds[1]);
  std::string result = child < 0 ? "no child process" : readAll(pipeEnds[0]);
  close(pipeEnds[0]);
  int status = 0;
  if (child > 0 && (waitpid(child, &status, 0) != child || !WIFEXITED(status))) result += " (child ended abnormally)";
  chownTree(workDirectory, 0, 0);
  return result;
}

}  // namespace fixture
