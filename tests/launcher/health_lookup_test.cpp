// The health probe where a redirect names a host: run by silent_resolver.sh in a
// private network and mount namespace whose /etc/resolv.conf names 127.0.0.1,
// where this test listens on UDP port 53 and never answers, and whose /etc/hosts
// knows the name known-name.example.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "health.hpp"
#include "health_peer.hpp"
#include "loopback_peer.hpp"

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;
using test_support::CannedServer;
using test_support::httpReply;
using test_support::kTestKey;
const std::string token(health::kToken);

// The probe's own limit and some slack for a loaded machine; the lookup that a
// silent name server holds up takes ten seconds with glibc's defaults.
constexpr auto kProbeBound = std::chrono::milliseconds(900 + 300);

// Reads queries on 127.0.0.1:53 and answers none of them.
class SilentNameServer {
 public:
  SilentNameServer() : socket_(context_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 53)) {
    receive();
    thread_ = std::thread([this] { context_.run(); });
  }
  ~SilentNameServer() {
    context_.stop();
    thread_.join();
  }
  bool sawQueryWithin(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, limit, [this] { return queries_ > 0; });
  }

 private:
  void receive() {
    socket_.async_receive_from(asio::buffer(datagram_), sender_, [this](boost::system::error_code error, size_t) {
      if (error) return;
      {
        std::lock_guard lock(mutex_);
        ++queries_;
      }
      seen_.notify_all();
      receive();
    });
  }

  asio::io_context context_;
  udp::socket socket_;
  udp::endpoint sender_;
  char datagram_[1500];
  std::mutex mutex_;
  std::condition_variable seen_;
  int queries_ = 0;
  std::thread thread_;
};

std::string redirectTo(const std::string& host, std::uint16_t port) {
  return httpReply(302, "", "Location: http://" + host + ":" + std::to_string(port) + "/__copperfinch_health\r\n");
}

class SilentResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("COPPERFINCH_SILENT_RESOLVER")) GTEST_SKIP() << "needs the namespace of silent_resolver.sh";
  }
};

TEST_F(SilentResolverTest, RedirectToAnUnanswerableNameEndsWithinTheLimit) {
  SilentNameServer nameServer;
  std::atomic<std::uint16_t> firstAsked{0};
  CannedServer target(test_support::provingReply(kTestKey, 200, token, &firstAsked));
  CannedServer foreign(redirectTo("some-name.example", target.port()));
  firstAsked = foreign.port();
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(health::isOurServer(foreign.port(), kTestKey));
  EXPECT_LT(Clock::now() - start, kProbeBound);
  // Otherwise the probe never asked, and the test proves nothing.
  EXPECT_TRUE(nameServer.sawQueryWithin(std::chrono::seconds(5)));
}

TEST_F(SilentResolverTest, PortFileOfSuchAServerIsRemovedWithinTheLimit) {
  SilentNameServer nameServer;
  CannedServer foreign(redirectTo("other-name.example", 80));
  std::filesystem::path portFile = std::filesystem::temp_directory_path() / "copperfinch-silent-resolver-port.txt";
  std::ofstream(portFile) << foreign.port();
  Clock::time_point start = Clock::now();
  EXPECT_EQ(health::findExistingPort(portFile.string(), kTestKey), 0);
  EXPECT_LT(Clock::now() - start, kProbeBound);
  EXPECT_FALSE(std::filesystem::exists(portFile));
  EXPECT_TRUE(nameServer.sawQueryWithin(std::chrono::seconds(5)));
}

// A name the system knows is looked up and followed as before.
TEST_F(SilentResolverTest, RedirectToAKnownNameIsFollowed) {
  SilentNameServer nameServer;
  std::atomic<std::uint16_t> firstAsked{0};
  CannedServer target(test_support::provingReply(kTestKey, 200, token, &firstAsked));
  CannedServer hop(redirectTo("known-name.example", target.port()));
  firstAsked = hop.port();
  EXPECT_TRUE(health::isOurServer(hop.port(), kTestKey));
  EXPECT_EQ(target.connections(), 1);
}

}  // namespace
