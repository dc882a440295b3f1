#pragma once
// A web root on disk for tests, a local server on it, and a raw HTTP client.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "loopback_peer.hpp"
#include "route_table.hpp"
#include "server/local_server.hpp"

namespace files_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// A UTF-8 name as a path on every platform.
inline fs::path utf8Path(const std::string& text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8Text(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// The directories freshDirectory made, removed when the process ends.
struct MadeDirectories {
  std::vector<fs::path> paths;
  ~MadeDirectories() {
    std::error_code ignored;
    for (const fs::path& path : paths) fs::remove_all(path, ignored);
  }
};

inline MadeDirectories& madeDirectories() {
  static MadeDirectories made;
  return made;
}

inline unsigned long processId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// A fresh, empty directory under the test's temporary directory, named for this
// process: ctest runs the cases of one suite as processes side by side, and two
// that rebuilt one web root at once would see each other's files come and go.
inline fs::path freshDirectory(const std::string& name) {
  fs::path directory = utf8Path(::testing::TempDir()) /
                       utf8Path("copperfinch-files-" + std::to_string(processId()) + "-" + name);
  std::error_code ignored;
  fs::remove_all(directory, ignored);
  fs::create_directories(directory);
  std::vector<fs::path>& made = madeDirectories().paths;
  if (std::find(made.begin(), made.end(), directory) == made.end()) made.push_back(directory);
  return directory;
}

#ifdef _WIN32
// The C run-time behind std::filesystem cannot open a directory to set its time.
inline void setModified(const fs::path& path, std::int64_t unixSeconds) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path;
  std::uint64_t ticks = static_cast<std::uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &time)) << path;
  CloseHandle(handle);
}
#else
inline void setModified(const fs::path& path, std::int64_t unixSeconds) {
  using namespace std::chrono;
  fs::last_write_time(path, file_clock::from_sys(sys_seconds(seconds(unixSeconds))));
}
#endif

inline void writeFile(const fs::path& path, const std::string& bytes,
                      std::optional<std::int64_t> modified = std::nullopt) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  if (modified) setModified(path, *modified);
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A local server with the full route table on a web root, on a free loopback port.
class RunningServer {
 public:
  explicit RunningServer(const fs::path& webRoot) {
    auto listener = server::listenOnLoopback(0);
    EXPECT_TRUE(listener);
    port_ = listener->acceptor->local_endpoint().port();
    task_ = server::startServeTask({route_table::serverHandler(utf8Text(webRoot), health::Key{}), std::chrono::seconds(10)},
                                   std::move(*listener), nullptr);
  }
  RunningServer(const RunningServer&) = delete;
  ~RunningServer() {
    server::closeListeningSocket(task_);
    task_.ended.wait();
    server::stopServeTask(task_);
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  server::ServeTask task_;
};

// Modification times the fixtures give their files and directories, so that
// dates in replies are known in advance.
constexpr std::int64_t kFileTime = 784111777;       // Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::int64_t kDirectoryTime = 951782400;  // Tue, 29 Feb 2000 00:00:00 GMT

// One server for a whole test suite, on the web root `build` makes before the
// suite's first test. `Base` is ::testing::Test or a TestWithParam.
template <typename Base, fs::path (*build)()>
class ServedSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(build());
    server_ = new RunningServer(*root_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }
  static std::uint16_t port() { return server_->port(); }
  static const fs::path& root() { return *root_; }

 private:
  static inline fs::path* root_ = nullptr;
  static inline RunningServer* server_ = nullptr;
};

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

inline std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits one HTTP/1.1 reply; the body is whatever follows the header.
inline Response parseResponse(const std::string& raw) {
  Response response;
  size_t headerEnd = raw.find("\r\n\r\n");
  if (headerEnd == std::string::npos || raw.size() < 12) return response;
  response.status = std::stoi(raw.substr(9, 3));
  for (size_t line = raw.find("\r\n") + 2; line < headerEnd;) {
    size_t end = raw.find("\r\n", line);
    std::string field = raw.substr(line, end - line);
    size_t colon = field.find(':');
    std::string value = field.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    response.headers[lowerCase(field.substr(0, colon))] = value;
    line = end + 2;
  }
  response.body = raw.substr(headerEnd + 4);
  return response;
}

// Connects to the server on 127.0.0.1.
using Client = test_support::RawClient;

// One request on a connection of its own, which the server closes after replying.
inline Response fetch(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::string& extraHeaders = "") {
  Client client(port);
  client.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders +
              "\r\n");
  return parseResponse(client.readToEnd());
}

}  // namespace files_test
