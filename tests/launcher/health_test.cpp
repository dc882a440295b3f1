#include "health.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "loopback_peer.hpp"
#include "platform/platform.hpp"

namespace {

using test_support::CannedServer;
using test_support::httpReply;
const std::string token(health::kToken);

struct BodyCase {
  std::string body;
  bool healthy;
};

class HealthyBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HealthyBodyTest, OnlyTheTokenWithWhiteSpaceCounts) {
  EXPECT_EQ(health::isHealthyBody(GetParam().body), GetParam().healthy) << GetParam().body;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, HealthyBodyTest,
    ::testing::Values(BodyCase{token, true}, BodyCase{token + "\r\n", true}, BodyCase{token + "\n", true},
                      BodyCase{"   " + token, true}, BodyCase{token + "x", false},
                      BodyCase{token + std::string(10, ' ') + "x", false}, BodyCase{upper(token), false},
                      BodyCase{token.substr(0, 32), false},
                      BodyCase{token + std::string(95, ' ') + "garbage beyond 128 bytes", true},
                      BodyCase{"", false}));

TEST(RedirectTargetTest, ResolvesLocations) {
  health::HttpAddress from{"127.0.0.1", 18820, "/a/b?x=1"};
  struct Case {
    const char* location;
    const char* host;
    std::uint16_t port;
    const char* target;
  } cases[] = {
      {"/c", "127.0.0.1", 18820, "/c"},
      {"c?y", "127.0.0.1", 18820, "/a/c?y"},
      {"?z", "127.0.0.1", 18820, "/a/b?z"},
      {"http://localhost:9/p#frag", "localhost", 9, "/p"},
      {"HTTP://[::1]:81", "[::1]", 81, "/"},
      {"//example.test/q", "example.test", 80, "/q"},
  };
  for (const Case& c : cases) {
    std::optional<health::HttpAddress> next = health::redirectTarget(from, c.location);
    ASSERT_TRUE(next) << c.location;
    EXPECT_EQ(next->host, c.host) << c.location;
    EXPECT_EQ(next->port, c.port) << c.location;
    EXPECT_EQ(next->target, c.target) << c.location;
  }
  EXPECT_FALSE(health::redirectTarget(from, "https://127.0.0.1/"));
  EXPECT_FALSE(health::redirectTarget(from, "http://127.0.0.1:99999/"));
  EXPECT_FALSE(health::redirectTarget(from, ""));
}

TEST(IsOurServerTest, BodyDecidesWhateverTheStatus) {
  for (int status : {200, 404, 500}) {
    CannedServer peer(httpReply(status, token + "\r\n"));
    EXPECT_TRUE(health::isOurServer(peer.port())) << status;
  }
  CannedServer other(httpReply(200, "hello"));
  EXPECT_FALSE(health::isOurServer(other.port()));
}

TEST(IsOurServerTest, ReadsOnlyTheFirst128BytesOfAHugeBody) {
  std::string body = token + std::string(95, ' ') + std::string(4 << 20, 'z');
  CannedServer peer(httpReply(200, body));
  EXPECT_TRUE(health::isOurServer(peer.port()));
}

TEST(IsOurServerTest, FollowsRedirectsButNotForever) {
  CannedServer target(httpReply(200, token));
  CannedServer hop(httpReply(302, "", "Location: http://127.0.0.1:" + std::to_string(target.port()) +
                                          "/__copperfinch_health\r\n"));
  EXPECT_TRUE(health::isOurServer(hop.port()));
  CannedServer loop(httpReply(301, "", "Location: /again\r\n"));
  EXPECT_FALSE(health::isOurServer(loop.port()));
  EXPECT_EQ(loop.connections(), 10);
  CannedServer noLocation(httpReply(302, token));
  EXPECT_TRUE(health::isOurServer(noLocation.port()));
}

TEST(IsOurServerTest, SilentServerFailsAfterTheTimeLimit) {
  CannedServer silent("", true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(health::isOurServer(silent.port()));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(850));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
}

TEST(IsOurServerTest, NoListenerOrImpossiblePortIsFalse) {
  std::uint16_t freePort;
  {
    CannedServer peer("");
    freePort = peer.port();
  }
  EXPECT_FALSE(health::isOurServer(freePort));
  EXPECT_FALSE(health::isOurServer(70000));
  EXPECT_FALSE(health::isOurServer(0));
  EXPECT_FALSE(health::isOurServer(-5));
  CannedServer notHttp("SSH-2.0-OpenSSH\r\n");
  EXPECT_FALSE(health::isOurServer(notHttp.port()));
}

class FindExistingPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() /
                 ("copperfinch-port-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
    portFile_ = (directory_ / "server-port.txt").string();
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  void writePortFile(const std::string& content) { std::ofstream(portFile_, std::ios::binary) << content; }
  bool portFileExists() const { return std::filesystem::exists(portFile_); }

  std::filesystem::path directory_;
  std::string portFile_;
};

TEST_F(FindExistingPortTest, NoPortFileCreatesNothing) {
  EXPECT_EQ(health::findExistingPort(portFile_), 0);
  EXPECT_FALSE(portFileExists());
}

TEST_F(FindExistingPortTest, HealthyInstanceIsReusedAndFileKept) {
  CannedServer peer(httpReply(200, token));
  writePortFile("  " + std::to_string(peer.port()) + "\r\n");
  EXPECT_EQ(health::findExistingPort(portFile_), peer.port());
  EXPECT_TRUE(portFileExists());
}

TEST_F(FindExistingPortTest, UnusableContentOrForeignServerRemovesTheFile) {
  CannedServer foreign(httpReply(200, "not ours"));
  std::uint16_t freePort;
  {
    CannedServer gone("");
    freePort = gone.port();
  }
  for (std::string content : {std::string(""), std::string("abc"), std::string("0"), std::string("-18821"),
                              std::string("70000"), std::to_string(freePort), std::to_string(foreign.port())}) {
    writePortFile(content);
    EXPECT_EQ(health::findExistingPort(portFile_), 0) << content;
    EXPECT_FALSE(portFileExists()) << content;
  }
}

TEST_F(FindExistingPortTest, SignAndLeadingZeroStillName) {
  CannedServer peer(httpReply(200, token));
  for (std::string prefix : {"+", "0"}) {
    writePortFile(prefix + std::to_string(peer.port()));
    EXPECT_EQ(health::findExistingPort(portFile_), peer.port()) << prefix;
  }
}

}  // namespace
