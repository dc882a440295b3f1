#include "port_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "health.hpp"
#include "platform/file_system.hpp"
#include "port_file_kinds.hpp"
#include "private_file.hpp"
#include "test_folder.hpp"
#include "white_space.hpp"

namespace {

struct ParseCase {
  const char* content;
  std::int64_t port;
};

class PortFileParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PortFileParseTest, ReadsTheNumber) { EXPECT_EQ(port_file::parse(GetParam().content), GetParam().port); }

INSTANTIATE_TEST_SUITE_P(Contents, PortFileParseTest,
                         ::testing::Values(ParseCase{"18820", 18820}, ParseCase{"  18821\r\n", 18821},
                                           ParseCase{"+18821", 18821}, ParseCase{"018821", 18821},
                                           ParseCase{"0", 0}, ParseCase{"-18821", -18821},
                                           ParseCase{"", 0}, ParseCase{"   ", 0}, ParseCase{"abc", 0},
                                           ParseCase{"188a20", 0}, ParseCase{"18 820", 0},
                                           ParseCase{"+", 0}, ParseCase{"+-1", 0},
                                           ParseCase{"70000", 70000},
                                           ParseCase{"99999999999999999999", 0},
                                           ParseCase{"9223372036854775807", INT64_MAX},
                                           ParseCase{"9223372036854775808", 0},
                                           ParseCase{"-9223372036854775808", INT64_MIN},
                                           ParseCase{"-9223372036854775809", 0},
                                           ParseCase{"\xC2\xA0" "18822\xE3\x80\x80", 18822}));

TEST(PortFileTest, NamesPortComparesTrimmedText) {
  EXPECT_TRUE(port_file::namesPort("18825", 18825));
  EXPECT_TRUE(port_file::namesPort(" 18825\n", 18825));
  EXPECT_FALSE(port_file::namesPort("018825", 18825));
  EXPECT_FALSE(port_file::namesPort("18826", 18825));
}

struct TrimCase {
  const char* input;
  const char* trimmed;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, DropsUnicodeWhiteSpaceOnly) { EXPECT_EQ(trimWhiteSpace(GetParam().input), GetParam().trimmed); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    ::testing::Values(TrimCase{" \t\n\v\f\rx\r\n", "x"},
                      TrimCase{"\xC2\x85x\xC2\xA0", "x"},                 // U+0085, U+00A0
                      TrimCase{"\xE2\x80\x80x\xE2\x80\xA8\xE3\x80\x80", "x"},  // U+2000, U+2028, U+3000
                      TrimCase{"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},         // U+200B is no white space
                      TrimCase{"\xA0x\xA0", "\xA0x\xA0"},                 // a stray byte is not U+00A0
                      TrimCase{"a b", "a b"}, TrimCase{"", ""}));

// The result of `job`, or nothing when it has not finished within seconds: a
// reader that waits on a FIFO never does, and is left behind on its thread.
// A bound for correctness, not a speed target, far above what a loaded machine
// under Wine takes (docs/decisions/port-file.md).
template <typename Result>
std::optional<Result> withinBound(std::function<Result()> job) {
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> future = promise->get_future();
  std::thread([promise, job = std::move(job)] { promise->set_value(job()); }).detach();
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

using port_file_kinds::Kind;
namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Kind> kindsNamingNoPort() {
  std::vector<Kind> kinds = {
      {"directory", [](const fs::path& path) { fs::create_directory(path); }, false},
      {"digits past the bound", [](const fs::path& path) { writeText(path, std::string(65, '1')); }},
      {"port and white space past the bound",
       [](const fs::path& path) { writeText(path, "18820" + std::string(60, ' ')); }},
  };
  for (Kind& kind : port_file_kinds::systemKinds()) kinds.push_back(std::move(kind));
  return kinds;
}

class PortFileOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = test_support::freshTestFolder("copperfinch-port-file-");
    portFile_ = directory_ / "server-port.txt";
    path_ = portFile_.string();
  }
  void TearDown() override { fs::remove_all(directory_); }
  bool portFileExists() const { return fs::symlink_status(portFile_).type() != fs::file_type::not_found; }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(directory_), {})); }

  fs::path directory_;
  fs::path portFile_;
  std::string path_;
};

TEST_F(PortFileOnDiskTest, AnythingButAShortRegularFileNamesNoPortAndIsNotWaitedOn) {
  for (const Kind& kind : kindsNamingNoPort()) {
    SCOPED_TRACE(kind.name);
    kind.make(portFile_);
    std::string path = path_;
    EXPECT_EQ(withinBound<std::int64_t>([path] { return port_file::namedPort(path); }), 0);
    EXPECT_EQ(withinBound<std::int64_t>([path] { return health::findExistingPort(path, health::Key{}); }), 0);
    EXPECT_EQ(portFileExists(), !kind.removable);
    fs::remove_all(portFile_);
  }
}

TEST_F(PortFileOnDiskTest, ContentUpToTheBoundIsRead) {
  std::string content = "  +18825\r\n";
  content += std::string(port_file::kLongestContent - content.size(), ' ');
  writeText(portFile_, content);
  EXPECT_EQ(port_file::namedPort(path_), 18825);
  platform::SmallFile file = port_file::read(path_);
  EXPECT_TRUE(file.opened && file.fits);
  EXPECT_EQ(file.bytes, content);
}

TEST_F(PortFileOnDiskTest, WritingReplacesWhateverLiesThereButADirectory) {
  std::vector<Kind> kinds = port_file_kinds::systemKinds();
  kinds.push_back({"nothing", [](const fs::path&) {}});
  kinds.push_back({"a longer port file", [](const fs::path& path) { writeText(path, " 188201\n"); }});
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    kind.make(portFile_);
    std::string path = path_;
    EXPECT_EQ(withinBound<bool>([path] { return port_file::write(path, 18825); }), true);
    EXPECT_EQ(fs::symlink_status(portFile_).type(), fs::file_type::regular);
    EXPECT_EQ(readText(portFile_), "18825");
    EXPECT_EQ(entries(), 1u);  // no new file left beside it
    fs::remove_all(portFile_);
  }
  fs::create_directory(portFile_);
  EXPECT_EQ(withinBound<bool>([path = path_] { return port_file::write(path, 18825); }), false);
  EXPECT_TRUE(fs::is_directory(portFile_));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(PortFileOnDiskTest, RemovalSparesAFileWrittenAnewSinceItWasRead) {
  ASSERT_TRUE(port_file::write(path_, 18825));
  platform::SmallFile first = port_file::read(path_);
  ASSERT_TRUE(port_file::write(path_, 18826));  // as a launcher started meanwhile would
  EXPECT_FALSE(platform::removeFileIfSame(path_, first.identity));
  EXPECT_EQ(readText(portFile_), "18826");
  port_file::removeIfNamesPort(path_, 18825);
  EXPECT_TRUE(portFileExists());
  platform::SmallFile second = port_file::read(path_);
  EXPECT_NE(second.identity, first.identity);
  EXPECT_TRUE(platform::removeFileIfSame(path_, second.identity));
  EXPECT_FALSE(portFileExists());
}

// What a writer killed between making its new file and renaming it over leaves
// beside the path; the next writer removes it, and nothing else.
TEST_F(PortFileOnDiskTest, WritingRemovesTheTemporariesOfKilledWriters) {
  std::vector<std::string> left = {"server-port.txt.new-0123456789abcdef", "server-port.txt.new-fedcba9876543210"};
  std::vector<std::string> others = {"server-port.txt.new-0123", "server-port.txt.new-0123456789abcdeg",
                                     "other.txt.new-0123456789abcdef", "server-port.txt.old", "health-key"};
  for (const std::string& name : left) writeText(directory_ / name, "18830");
  for (const std::string& name : others) writeText(directory_ / name, "kept");
  ASSERT_TRUE(port_file::write(path_, 18825));
  EXPECT_EQ(readText(portFile_), "18825");
  for (const std::string& name : left) EXPECT_FALSE(fs::exists(directory_ / name)) << name;
  for (const std::string& name : others) EXPECT_EQ(readText(directory_ / name), "kept") << name;
}

TEST_F(PortFileOnDiskTest, APrivateFileIsTheUsersAloneAndReplacesNothing) {
  std::string secret = (directory_ / "secret").string();
  // Another process's, made at the same moment and about to be given the name.
  fs::path twins = directory_ / "secret.new-0123456789abcdef";
  writeText(twins, "twin's");
  ASSERT_TRUE(platform::createPrivateFile(secret, "first"));
  EXPECT_EQ(readText(twins), "twin's");
  fs::remove(twins);
  EXPECT_EQ(readText(secret), "first");
  EXPECT_TRUE(private_file::onlyTheUserMayOpen(secret));
  EXPECT_FALSE(platform::createPrivateFile(secret, "second"));
  EXPECT_EQ(readText(secret), "first");
  EXPECT_EQ(entries(), 1u);
  fs::create_directory(directory_ / "a-folder");
  EXPECT_FALSE(platform::createPrivateFile((directory_ / "a-folder").string(), "x"));
  EXPECT_FALSE(platform::createPrivateFile((directory_ / "missing" / "secret").string(), "x"));
  EXPECT_EQ(entries(), 2u);
}

TEST_F(PortFileOnDiskTest, TheKeyFileIsPrivate) {
  std::string keyFile = (directory_ / "health-key").string();
  health::loadKey(keyFile);
  EXPECT_TRUE(private_file::onlyTheUserMayOpen(keyFile));
}

}  // namespace
