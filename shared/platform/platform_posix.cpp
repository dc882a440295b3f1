// The POSIX stand-in: enough of the platform for development and tests on Linux.
#include "platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

extern char** environ;

namespace platform {
namespace {

constexpr unsigned kButtonMask = 0x0F;
constexpr unsigned kYesNo = 4;
constexpr int kIdOk = 1, kIdYes = 6, kIdNo = 7;

FsError fsErrorFromErrno(int error) {
  if (error == ENOENT || error == ENOTDIR) return FsError::notFound;
  if (error == EACCES || error == EPERM) return FsError::accessDenied;
  return FsError::other;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

char pathSeparator() { return '/'; }

std::optional<std::string> environmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int messageBox(std::string_view caption, std::string_view text, unsigned flags) {
  std::cerr << caption << ": " << text << std::endl;
  if ((flags & kButtonMask) != kYesNo) return kIdOk;
  std::cerr << "[yes/no] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return 0;
  return (answer == "y" || answer == "yes") ? kIdYes : kIdNo;
}

std::int64_t systemMetric(int) { return 0; }

PathStatus pathStatus(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {fsErrorFromErrno(errno), false};
  return {FsError::none, S_ISDIR(st.st_mode)};
}

bool createDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
  return pathStatus(path).isDirectory;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
  close(fd);
  if (n < 0) return std::nullopt;
  return content;
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

std::optional<std::string> findProgramInPath(const std::string& name) {
  const char* searchPath = std::getenv("PATH");
  if (searchPath == nullptr) return std::nullopt;
  std::string list = searchPath;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string directory = list.substr(start, end - start);
    if (!directory.empty() && directory[0] == '/' && isExecutableFile(directory + "/" + name))
      return directory + "/" + name;
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string> urlHandlerArguments(const std::string& url) { return {"xdg-open", url}; }

bool startDetached(const std::string& program, const std::vector<std::string>& arguments) {
  // Children are never waited for; letting the kernel reap them keeps no zombies.
  signal(SIGCHLD, SIG_IGN);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0;
}

}  // namespace platform
