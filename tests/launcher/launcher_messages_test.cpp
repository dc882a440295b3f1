#include "launcher_messages.hpp"

#include <gtest/gtest.h>

#include "utf8_text.hpp"

namespace {

using test_support::utf8;

TEST(MessagesTest, TextsAreExactCodePoints) {
  EXPECT_EQ(messages::localAppDataMissing,
            utf8(U"Windows Local AppData \u09aa\u09be\u0993\u09df\u09be \u09af\u09be\u09df\u09a8\u09bf\u0964"));
  EXPECT_EQ(messages::appWindowFailed,
            utf8(U"\u0985\u09cd\u09af\u09be\u09aa \u0989\u0987\u09a8\u09cd\u09a1\u09cb \u0996\u09cb\u09b2\u09be "
                 U"\u09af\u09be\u09df\u09a8\u09bf\u0964 Microsoft Edge \u0986\u099b\u09c7 \u0995\u09bf\u09a8\u09be "
                 U"\u09a6\u09c7\u0996\u09c1\u09a8\u0964"));
}

TEST(MessagesTest, NoTextHoldsADecomposedYyaAndAllEndWithDanda) {
  const std::string nukta = utf8(U"\u09bc");
  const std::string danda = utf8(U"\u0964");
  for (std::string_view text : {messages::localAppDataMissing, messages::appFilesMissing, messages::noFreePort,
                                messages::serverNotReady, messages::appWindowFailed}) {
    EXPECT_EQ(text.find(nukta), std::string_view::npos) << text;
    EXPECT_TRUE(text.ends_with(danda)) << text;
    EXPECT_NE(text.find(utf8(U"\u09df")), std::string_view::npos) << text;
  }
  EXPECT_EQ(messages::kErrorFlags, 16u);
}

}  // namespace
