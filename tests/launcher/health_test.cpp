/*
 * Tests how a launcher tells whether a port belongs to a running instance of the same user. The
 * layers come from the bottom up: the body rule, redirect targets, whole replies over loopback
 * connections, the proof that ties key, port and challenge together, the key file, and at last
 * findExistingPort, which reads a port file and probes the port it names. CannedServer plays the
 * other side, with fixed bytes or a reply computed from the request.
 */
#include "health.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "health_peer.hpp"
#include "loopback_peer.hpp"
#include "platform/file_system.hpp"
#include "test_folder.hpp"

namespace {

using test_support::CannedServer;
using test_support::httpReply;
using test_support::kTestKey;
using test_support::provingReply;
// A std::string, so that the cases can append to the token and cut it. It is 33 bytes long, which
// the byte counts below build on.
const std::string token(health::kToken);

// The body rules alone: whether the last reply to a health request (whatever
// proof it carries or lacks) has the token at its start.
bool answersToken(std::int64_t port) {
  // The challenge has the form that proofs require, 32 lower-case hex digits, and can be a fixed
  // one because the proof is not looked at here.
  return health::isHealthyBody(health::askHealth(port, "0123456789abcdef0123456789abcdef").bodyStart);
}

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

// substr(0, 32) lacks just the last of the token's 33 bytes. Ten spaces put the "x" at byte 44,
// where it still counts, while 33 + 95 = 128 bytes push the garbage past the part that is judged.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HealthyBodyTest,
    ::testing::Values(BodyCase{token, true}, BodyCase{token + "\r\n", true}, BodyCase{token + "\n", true},
                      BodyCase{"   " + token, true}, BodyCase{token + "x", false},
                      BodyCase{token + std::string(10, ' ') + "x", false}, BodyCase{upper(token), false},
                      BodyCase{token.substr(0, 32), false},
                      BodyCase{token + std::string(95, ' ') + "garbage beyond 128 bytes", true},
                      BodyCase{"", false}));

TEST(RedirectTargetTest, ResolvesLocations) {
  // The base has a directory, a last segment and a query, to show what each relative form
  // replaces: "c?y" swaps segment and query, giving /a/c?y, and "?z" only the query, giving
  // /a/b?z.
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
      // Resolved as any other client resolves them (RFC 3986): dot segments
      // go, bytes that cannot stand in a target are encoded, an empty port is
      // the default one, and host names compare in lower case.
      {"/a/./b/../c", "127.0.0.1", 18820, "/a/c"},
      {"c d", "127.0.0.1", 18820, "/a/c%20d"},
      {"http://127.0.0.1:/x", "127.0.0.1", 80, "/x"},
      {"HTTP://LocalHost:9", "localhost", 9, "/"},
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
  // Refused in turn: nothing to go to, a fragment alone, another scheme, a user name, a space in
  // the host, and port 0.
  for (const char* refused : {"", "#top", "mailto:x@y", "http://user@127.0.0.1/", "http://a b/", "http://127.0.0.1:0/"})
    EXPECT_FALSE(health::redirectTarget(from, refused)) << refused;
}

TEST(HealthBodyTest, BodyDecidesWhateverTheStatus) {
  for (int status : {200, 404, 500}) {
    CannedServer peer(httpReply(status, token + "\r\n"));
    EXPECT_TRUE(answersToken(peer.port())) << status;
  }
  CannedServer other(httpReply(200, "hello"));
  EXPECT_FALSE(answersToken(other.port()));
}

TEST(HealthBodyTest, ReadsOnlyTheFirst128BytesOfAHugeBody) {
  // Exactly 128 acceptable bytes come before 4 MiB of "z", so judging even one byte more would
  // turn the answer to false.
  std::string body = token + std::string(95, ' ') + std::string(4 << 20, 'z');
  CannedServer peer(httpReply(200, body));
  EXPECT_TRUE(answersToken(peer.port()));
}

// The raw bytes a server sends, and whether the probe must take it for ours. Only
// the body decides, whatever its length, its transfer coding or the header before it.
struct RawReplyCase {
  const char* name;
  std::string bytes;
  bool healthy;
};

// Frames each string as one chunk after a fixed header; a 33-byte chunk gets the size line "21",
// in hex. `end` closes the body, and an empty one leaves it without the last chunk.
std::string chunked(const std::vector<std::string>& chunks, const std::string& end = "0\r\n\r\n") {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& chunk : chunks) {
    char size[20];
    // Hides the parameter `end` inside the loop; the return below uses the parameter again.
    // std::to_chars writes no terminating zero, hence the string made from two pointers.
    char* end = std::to_chars(size, size + sizeof size, chunk.size(), 16).ptr;
    out += std::string(size, end) + "\r\n" + chunk + "\r\n";
  }
  return out + end;
}

// Many fields of 1000 bytes each, none of them long on its own.
std::string manyFields(std::size_t total) {
  std::string fields;
  // Stops at the first length that reaches `total`, so the result overshoots by less than one
  // field: for 65536 it makes 65 fields, 65965 bytes in all.
  for (std::size_t i = 0; fields.size() < total; ++i)
    fields += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
  return fields;
}

// The first 128 bytes are there at once; whatever the server says it will send
// after them is never awaited.
const std::string first128 = token + std::string(95, ' ');

std::vector<RawReplyCase> rawReplyCases() {
  // The declared sizes promise far more than the 128 bytes that follow, and the chunk size
  // 40000000 is hex for 1 GiB; a probe that needed the rest would fail these rows. Interim replies
  // (100, 102, 103) are passed over until a final one comes, but 101 is not. A header of 64 KiB or
  // a single field of 100 KiB is read, while a header over 1 MiB is refused.
  return {
      {"declared_9_MiB", "HTTP/1.1 200 OK\r\nContent-Length: 9437184\r\n\r\n" + first128, true},
      {"declared_1_TiB", "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n" + first128, true},
      {"declared_9_MiB_not_token", "HTTP/1.1 200 OK\r\nContent-Length: 9437184\r\n\r\n" + token + "x" +
                                       std::string(94, ' '), false},
      {"header_of_64_KiB", httpReply(200, token, manyFields(64 << 10)), true},
      {"one_field_of_100_KiB", httpReply(200, token, "X-Long: " + std::string(100 << 10, 'v') + "\r\n"), true},
      {"header_over_1_MiB", httpReply(200, token, manyFields((1 << 20) + 1000)), false},
      {"continue_first", "HTTP/1.1 100 Continue\r\n\r\n" + httpReply(200, token), true},
      {"early_hints_first",
       "HTTP/1.1 103 Early Hints\r\nLink: </app.css>; rel=preload\r\n\r\n" + httpReply(404, token), true},
      {"several_interim",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\n" +
           httpReply(200, token + "\n"),
       true},
      {"interim_then_foreign", "HTTP/1.1 100 Continue\r\n\r\n" + httpReply(200, "hello"), false},
      {"switching_protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + token, false},
      {"chunked_in_pieces", chunked({token.substr(0, 10), token.substr(10, 1), token.substr(11), "\r\n"}), true},
      {"chunked_with_extension_and_trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n21;name=value\r\n" + token +
           "\r\n0\r\nX-Trailer: t\r\n\r\n",
       true},
      {"chunked_128_then_more", chunked({first128.substr(0, 100), first128.substr(100), "garbage"}, ""), true},
      {"chunked_not_token", chunked({token, "x"}), false},
      {"chunked_huge_chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40000000\r\n" + first128,
       true},
  };
}

// GoogleTest finds this overload by argument type, so it has to stay in the namespace of
// RawReplyCase. A failure then shows the case's name, not the object's bytes.
void PrintTo(const RawReplyCase& c, std::ostream* out) { *out << c.name; }

class RawReplyTest : public ::testing::TestWithParam<RawReplyCase> {};

TEST_P(RawReplyTest, TheBodyDecidesWhateverTheHeader) {
  CannedServer peer(GetParam().bytes);
  EXPECT_EQ(answersToken(peer.port()), GetParam().healthy);
}

INSTANTIATE_TEST_SUITE_P(Replies, RawReplyTest, ::testing::ValuesIn(rawReplyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HealthBodyTest, FollowsRedirectsButNotForever) {
  CannedServer target(httpReply(200, token));
  CannedServer hop(httpReply(302, "", "Location: http://127.0.0.1:" + std::to_string(target.port()) +
                                          "/__copperfinch_health\r\n"));
  EXPECT_TRUE(answersToken(hop.port()));
  CannedServer hintedHop("HTTP/1.1 103 Early Hints\r\n\r\n" +
                         httpReply(307, "", "Location: http://127.0.0.1:" + std::to_string(target.port()) + "/\r\n"));
  EXPECT_TRUE(answersToken(hintedHop.port()));
  // A host name is looked up first; localhost is known everywhere.
  CannedServer namedHop(httpReply(302, "", "Location: http://localhost:" + std::to_string(target.port()) + "/\r\n"));
  EXPECT_TRUE(answersToken(namedHop.port()));
  CannedServer loop(httpReply(301, "", "Location: /again\r\n"));
  EXPECT_FALSE(answersToken(loop.port()));
  // The location leads back to the same server, so this counts the requests: the first one and
  // nine redirects, then the probe gives up.
  EXPECT_EQ(loop.connections(), 10);
  // With no Location to follow, the 302 is itself the last reply and its body is judged.
  CannedServer noLocation(httpReply(302, token));
  EXPECT_TRUE(answersToken(noLocation.port()));
}

TEST(HealthBodyTest, SilentServerFailsAfterTheTimeLimit) {
  CannedServer silent("", true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(answersToken(silent.port()));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the probe really waited and did not fail at once for another
  // reason; the upper one leaves slack for a loaded machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(850));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
}

TEST(HealthBodyTest, NoListenerOrImpossiblePortIsFalse) {
  std::uint16_t freePort;
  {
    CannedServer peer("");
    freePort = peer.port();
  }
  EXPECT_FALSE(answersToken(freePort));
  // Cut to 16 bits, 70000 would become 4464 and another port would be asked, so it has to be
  // refused before any narrowing.
  EXPECT_FALSE(answersToken(70000));
  EXPECT_FALSE(answersToken(0));
  EXPECT_FALSE(answersToken(-5));
  CannedServer notHttp("SSH-2.0-OpenSSH\r\n");
  EXPECT_FALSE(answersToken(notHttp.port()));
}

// What a server sends beside the token, and whether the probe takes it for an
// instance of this user. `answer` makes the reply from the challenge the request
// carried and the port it came to.
struct ProofCase {
  const char* name;
  std::function<std::string(const std::string& challenge, std::uint16_t port)> answer;
  bool ours;
};

std::string withProof(const std::string& field, const std::string& proof, const std::string& body = token) {
  return httpReply(200, body, field + ": " + proof + "\r\n");
}

// proofFor gives nothing for a malformed challenge. The empty string then takes its place, and the
// rows that expect true fail without an empty optional being dereferenced.
std::string proofUnder(const health::Key& key, std::uint16_t port, const std::string& challenge) {
  return health::proofFor(key, port, challenge).value_or("");
}

// Differs from kTestKey in a single bit of the first byte, which makes it a near miss and not an
// unrelated key.
health::Key otherKey() {
  health::Key key = kTestKey;
  key.bytes[0] ^= 0x80;
  return key;
}

const std::string proofField(health::kProofField);

std::vector<ProofCase> proofCases() {
  // Field names match in any letter case, but the proof itself has to match exactly: upper-case
  // digits, 63 digits or 65 are refused. A right proof beside a body without the token is not
  // enough either.
  return {
      {"proof_of_the_key", [](auto& c, auto port) { return withProof(proofField, proofUnder(kTestKey, port, c)); },
       true},
      {"field_name_in_other_case",
       [](auto& c, auto port) { return withProof("x-copperfinch-health-PROOF", proofUnder(kTestKey, port, c)); },
       true},
      {"proof_of_status_404",
       [](auto& c, auto port) {
         return httpReply(404, token, proofField + ": " + proofUnder(kTestKey, port, c) + "\r\n");
       },
       true},
      {"token_without_proof", [](auto&, auto) { return httpReply(200, token); }, false},
      {"empty_proof", [](auto&, auto) { return withProof(proofField, ""); }, false},
      {"proof_of_another_key",
       [](auto& c, auto port) { return withProof(proofField, proofUnder(otherKey(), port, c)); }, false},
      {"proof_for_another_port",
       [](auto& c, auto port) { return withProof(proofField, proofUnder(kTestKey, port + 1, c)); }, false},
      {"proof_of_another_challenge",
       [](auto&, auto port) {
         // This challenge is well formed, so a real proof is made, but for a challenge the request
         // did not carry.
         return withProof(proofField, proofUnder(kTestKey, port, "00000000000000000000000000000000"));
       },
       false},
      {"proof_in_upper_case",
       [](auto& c, auto port) { return withProof(proofField, upper(proofUnder(kTestKey, port, c))); }, false},
      {"proof_cut_short",
       [](auto& c, auto port) { return withProof(proofField, proofUnder(kTestKey, port, c).substr(0, 63)); },
       false},
      {"proof_and_more",
       [](auto& c, auto port) { return withProof(proofField, proofUnder(kTestKey, port, c) + "0"); }, false},
      {"the_challenge_sent_back", [](auto& c, auto) { return withProof(proofField, c); }, false},
      {"proof_but_another_body",
       [](auto& c, auto port) { return withProof(proofField, proofUnder(kTestKey, port, c), "hello"); }, false},
      {"wrong_proof_first",
       [](auto& c, auto port) {
         // The right proof in the second field does not make up for the wrong one in the first.
         return httpReply(200, token, proofField + ": " + proofUnder(otherKey(), port, c) + "\r\n" + proofField +
                                          ": " + proofUnder(kTestKey, port, c) + "\r\n");
       },
       false},
  };
}

void PrintTo(const ProofCase& c, std::ostream* out) { *out << c.name; }

class ProofTest : public ::testing::TestWithParam<ProofCase> {};

TEST_P(ProofTest, OnlyAProofUnderTheUsersKeyForThisChallengeAndPortCounts) {
  const auto& answer = GetParam().answer;
  // The reply can be made only once the request is in, since the proof depends on the challenge it
  // carries and on the port.
  CannedServer peer([&answer](const std::string& request, std::uint16_t port) {
    return answer(test_support::challengeIn(request), port);
  });
  EXPECT_EQ(health::isOurServer(peer.port(), kTestKey), GetParam().ours);
}

INSTANTIATE_TEST_SUITE_P(Answers, ProofTest, ::testing::ValuesIn(proofCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProofTest, EveryProbeSendsAFreshChallenge) {
  std::vector<std::string> seen;
  // Guards `seen` inside the callback. Both are declared before `peer`, so they outlive the server
  // whose callback refers to them.
  std::mutex mutex;
  CannedServer peer([&](const std::string& request, std::uint16_t port) {
    std::lock_guard lock(mutex);
    seen.push_back(test_support::challengeIn(request));
    return withProof(proofField, proofUnder(kTestKey, port, seen.back()));
  });
  EXPECT_TRUE(health::isOurServer(peer.port(), kTestKey));
  EXPECT_TRUE(health::isOurServer(peer.port(), kTestKey));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].size(), 32u);
  EXPECT_EQ(seen[0].find_first_not_of("0123456789abcdef"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0], seen[1]);
}

// A foreign server cannot borrow the proof of an instance on another port by
// sending the probe there: the proof names the port the probe asked first.
TEST(ProofTest, ARedirectToAnInstanceOnAnotherPortProvesNothing) {
  CannedServer instance(provingReply(kTestKey));
  EXPECT_TRUE(health::isOurServer(instance.port(), kTestKey));
  CannedServer foreign(httpReply(302, "", "Location: http://127.0.0.1:" + std::to_string(instance.port()) +
                                              "/__copperfinch_health\r\n"));
  EXPECT_FALSE(health::isOurServer(foreign.port(), kTestKey));
  EXPECT_EQ(instance.connections(), 2);  // followed, and not believed
}

TEST(ProofTest, ProofsAreMadeForChallengesOnly) {
  const std::string challenge = "0123456789abcdef0123456789abcdef";
  std::optional<std::string> proof = health::proofFor(kTestKey, 18820, challenge);
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->size(), 64u);
  EXPECT_EQ(proof->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Port and key both go into the proof: the next port, or one changed key bit, gives another
  // proof for the same challenge.
  EXPECT_NE(health::proofFor(kTestKey, 18821, challenge), proof);
  EXPECT_NE(health::proofFor(otherKey(), 18820, challenge), proof);
  EXPECT_TRUE(health::isValidProof(kTestKey, 18820, challenge, *proof));
  // Wrong in one way each: empty, 31 digits, 33 digits, upper case, letters past "f", and a space
  // as the last of 32 characters. The proof offered with them is genuine for `challenge`, so the
  // refusal comes from the challenge alone.
  for (std::string notAChallenge : {std::string(""), challenge.substr(1), challenge + "0", upper(challenge),
                                    std::string(32, 'g'), challenge.substr(0, 31) + " "}) {
    EXPECT_FALSE(health::proofFor(kTestKey, 18820, notAChallenge)) << notAChallenge;
    EXPECT_FALSE(health::isValidProof(kTestKey, 18820, notAChallenge, *proof)) << notAChallenge;
  }
  std::optional<std::string> first = health::makeChallenge();
  ASSERT_TRUE(first);
  EXPECT_TRUE(health::proofFor(kTestKey, 18820, *first));
  EXPECT_NE(health::makeChallenge(), first);
}

namespace fs = std::filesystem;

// Gives each test a folder of its own and the path of a key file that does not exist yet, so
// loadKey starts from nothing unless the test writes the file first.
class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = test_support::freshTestFolder("copperfinch-key-");
    keyFile_ = (directory_ / "health-key").string();
  }
  void TearDown() override { fs::remove_all(directory_); }
  std::string keyFileBytes() const {
    std::ifstream in(keyFile_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Counts everything in the folder, so a temporary file left beside the key would show as a
  // second entry.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory_), {})); }

  fs::path directory_;
  std::string keyFile_;
};

std::string bytesOf(const health::Key& key) { return std::string(key.bytes.begin(), key.bytes.end()); }

TEST_F(KeyFileTest, MadeOnFirstUseAndKeptAfter) {
  health::Key first = health::loadKey(keyFile_);
  EXPECT_EQ(keyFileBytes(), bytesOf(first));
  EXPECT_NE(bytesOf(first), bytesOf(health::Key{}));
  EXPECT_EQ(bytesOf(health::loadKey(keyFile_)), bytesOf(first));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(KeyFileTest, WhatIsNoKeyIsReplaced) {
  // Nothing at all, one byte short of the 32 a key has, and one byte over.
  for (std::string content : {std::string(""), std::string(31, 'k'), std::string(33, 'k')}) {
    std::ofstream(keyFile_, std::ios::binary) << content;
    health::Key key = health::loadKey(keyFile_);
    EXPECT_EQ(keyFileBytes(), bytesOf(key)) << content.size();
    EXPECT_EQ(keyFileBytes().size(), 32u);
    EXPECT_EQ(entries(), 1u);
  }
}

TEST_F(KeyFileTest, WithoutAStateDirectoryEachProcessHasAKeyOfItsOwn) {
  std::string nowhere = (directory_ / "missing" / "health-key").string();
  // Two calls stand for two processes here. With the parent folder missing the key cannot be kept,
  // so each call makes a new one and no file appears.
  health::Key first = health::loadKey(nowhere);
  health::Key second = health::loadKey(nowhere);
  EXPECT_NE(bytesOf(first), bytesOf(second));
  EXPECT_NE(bytesOf(first), bytesOf(health::Key{}));
  EXPECT_FALSE(fs::exists(nowhere));
}

class FindExistingPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = test_support::freshTestFolder("copperfinch-port-");
    portFile_ = (directory_ / "server-port.txt").string();
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  // The stream is a temporary that closes at the end of the statement, so the content is written
  // out before findExistingPort looks. Binary mode keeps "\r\n" as it is.
  void writePortFile(const std::string& content) { std::ofstream(portFile_, std::ios::binary) << content; }
  bool portFileExists() const { return std::filesystem::exists(portFile_); }

  std::filesystem::path directory_;
  std::string portFile_;
};

TEST_F(FindExistingPortTest, NoPortFileCreatesNothing) {
  EXPECT_EQ(health::findExistingPort(portFile_, kTestKey), 0);
  EXPECT_FALSE(portFileExists());
}

TEST_F(FindExistingPortTest, HealthyInstanceIsReusedAndFileKept) {
  CannedServer peer(provingReply(kTestKey));
  writePortFile("  " + std::to_string(peer.port()) + "\r\n");
  EXPECT_EQ(health::findExistingPort(portFile_, kTestKey), peer.port());
  EXPECT_TRUE(portFileExists());
}

TEST_F(FindExistingPortTest, UnusableContentOrForeignServerRemovesTheFile) {
  CannedServer foreign(httpReply(200, "not ours"));
  // Another user's launcher: the token, and no proof, or a proof under its own key.
  CannedServer tokenOnly(httpReply(200, token));
  // A local variable that hides the function otherKey(). It changes the last byte where the
  // function changes the first, so the two tests together show that both ends of the key count.
  health::Key otherKey = kTestKey;
  otherKey.bytes[31] ^= 1;
  CannedServer otherUser(provingReply(otherKey));
  std::uint16_t freePort;
  {
    CannedServer gone("");
    freePort = gone.port();
  }
  // The list runs from text that is no number, through numbers outside 1 to 65535 and a port with
  // no listener, to servers that answer without proving the key. The file is gone after each
  // round, so the next one writes it again.
  for (std::string content :
       {std::string(""), std::string("abc"), std::string("0"), std::string("-18821"), std::string("70000"),
        std::to_string(freePort), std::to_string(foreign.port()), std::to_string(tokenOnly.port()),
        std::to_string(otherUser.port())}) {
    writePortFile(content);
    EXPECT_EQ(health::findExistingPort(portFile_, kTestKey), 0) << content;
    EXPECT_FALSE(portFileExists()) << content;
  }
}

// The number is read as decimal with an optional plus sign: for port 40001 both "+40001" and
// "040001" lead to it, and the leading zero does not make it octal.
TEST_F(FindExistingPortTest, SignAndLeadingZeroStillName) {
  CannedServer peer(provingReply(kTestKey));
  for (std::string prefix : {"+", "0"}) {
    writePortFile(prefix + std::to_string(peer.port()));
    EXPECT_EQ(health::findExistingPort(portFile_, kTestKey), peer.port()) << prefix;
  }
}

}  // namespace
