#include "platform/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hex_text.hpp"

namespace {

std::string hex(const platform::Sha256Digest& digest) { return hex_text::lowerHex(digest.data(), digest.size()); }

struct KnownAnswer {
  std::string key;
  std::string message;
  std::string digest;
};

// Test cases 1, 2 and 6 of RFC 4231: a short key, a key shorter than the digest,
// and a key longer than the hash's block.
TEST(KeyedHashTest, GivesTheKnownAnswers) {
  const KnownAnswer answers[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const KnownAnswer& answer : answers) {
    std::optional<platform::Sha256Digest> digest = platform::hmacSha256(answer.key, answer.message);
    ASSERT_TRUE(digest) << answer.message;
    EXPECT_EQ(hex(*digest), answer.digest) << answer.message;
  }
}

}  // namespace
