// What only a POSIX test can arrange: denied access, special files, and watching
// the server's own open files.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "served_root.hpp"

namespace {

using namespace files_test;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// How many descriptors of this process are open on `path`.
int openDescriptorsOf(const fs::path& path) {
  fs::path target = fs::canonical(path);
  int count = 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored) == target) ++count;
  }
  return count;
}

// Polls a condition every 10 ms for at most `limit`.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Counts the forbidden requests that were not answered 403.
int countWrongAnswers(const fs::path& root) {
  RunningServer running(root);
  int wrong = 0;
  for (const char* target : {"/secret.txt", "/locked/inside.txt"}) {
    Response response = fetch(running.port(), "GET", target);
    if (response.status != 403 || response.body != "403 Forbidden\n" ||
        response.header("content-type") != "text/plain; charset=utf-8")
      ++wrong;
  }
  return wrong;
}

TEST(FileAccessTest, EntriesTheProcessMayNotReadAreForbidden) {
  fs::path root = freshDirectory("forbidden");
  writeFile(root / "secret.txt", "secret\n");
  writeFile(root / "locked" / "inside.txt", "inside\n");
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(root / "secret.txt", fs::perms::none);
  fs::permissions(root / "locked", fs::perms::none);
  if (geteuid() != 0) {
    EXPECT_EQ(countWrongAnswers(root), 0);
    return;
  }
  // Root reads everything; the server must run as an ordinary user to be refused.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    _exit(countWrongAnswers(root));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "100 means privileges could not be dropped";
}

TEST(FileAccessTest, SpecialFileIsNoFileToServe) {
  fs::path root = freshDirectory("special");
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0644), 0);
  RunningServer running(root);
  Response response = fetch(running.port(), "GET", "/pipe");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "500 Internal Server Error\n");
}

TEST(FileAccessTest, ClientThatGoesAwayStopsTheSendingAndTheFileIsClosed) {
  fs::path root = freshDirectory("disconnect");
  fs::path huge = root / "huge.bin";
  writeFile(huge, "");
  fs::resize_file(huge, 256 * 1024 * 1024);  // far more than the socket buffers hold
  RunningServer running(root);
  EXPECT_EQ(openDescriptorsOf(huge), 0);
  {
    Client client(running.port());
    client.send("GET /huge.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    char first[256];
    client.socket.read_some(asio::buffer(first));
    // The server is now stuck writing into a full connection, file open.
    EXPECT_EQ(openDescriptorsOf(huge), 1);
  }
  EXPECT_TRUE(waitFor([&] { return openDescriptorsOf(huge) == 0; }, 10000ms));
  // And the server goes on serving.
  EXPECT_EQ(fetch(running.port(), "HEAD", "/huge.bin").status, 200);
}

}  // namespace
