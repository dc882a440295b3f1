// Fixture services on POSIX. Root passes every permission check, so the cases that
// depend on one run in a child that has become an ordinary user.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fixture.hpp"
#include "fixture_posix.hpp"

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

// Runs `inChild` in a forked child and gives back the text it produced.
std::string runInChild(const std::function<std::string()>& inChild) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    writeAll(pipeEnds[1], inChild());
    _exit(0);
  }
  close(pipeEnds[1]);
  std::string result = child < 0 ? "no child process" : readAll(pipeEnds[0]);
  close(pipeEnds[0]);
  int status = 0;
  if (child > 0 && (waitpid(child, &status, 0) != child || !WIFEXITED(status))) result += " (child ended abnormally)";
  return result;
}

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool writeLevelFile(int directory) {
  int fd = openat(directory, "level.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = write(fd, "x", 1) == 1;
  return close(fd) == 0 && written;
}

// Opened descriptors of the chain from `root` down, as far as it goes.
std::vector<int> openChain(const std::string& root, const std::string& name, int depth) {
  std::vector<int> opened;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; fd >= 0 && level <= depth; ++level) {
    opened.push_back(fd);
    if (level < depth) fd = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return opened;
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
  chownTree(workDirectory, kNobody, kNoGroup);
  std::string result = runInChild([&] { return becomeOrdinaryUser() ? check() : "cannot leave root"; });
  chownTree(workDirectory, 0, 0);
  return result;
}

bool makeDeepChain(const std::string& root, const std::string& name, int depth) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool made = fd >= 0;
  for (int level = 0; made && level < depth; ++level) {
    int next = -1;
    made = mkdirat(fd, name.c_str(), 0755) == 0 &&
           (next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0 &&
           writeLevelFile(next);
    close(fd);
    fd = next;
  }
  if (fd >= 0) close(fd);
  return made;
}

void removeDeepChain(const std::string& root, const std::string& name, int depth) {
  std::vector<int> opened = openChain(root, name, depth);
  // From the bottom up: each level's file, then the level below it, then close.
  for (size_t level = opened.size(); level-- > 0;) {
    unlinkat(opened[level], "level.txt", 0);
    unlinkat(opened[level], name.c_str(), AT_REMOVEDIR);
    close(opened[level]);
  }
}

std::string runWithPrivateMounts(const std::function<std::string()>& check) {
  return runInChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return "skip: " + systemError("no mount namespace of its own (unshare)");
    // Without this, mounts made here would propagate to the namespace we came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "skip: " + systemError("mounts cannot be made private");
    return check();
  });
}

std::string mountAt(const std::string& source, const std::string& target) {
  int result = source.empty() ? mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m")
                              : mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr);
  if (result == 0) return "";
  return std::string(errno == EPERM ? "skip: " : "") + systemError("mount");
}

}  // namespace fixture
