#include "uninstaller_messages.hpp"

#include <gtest/gtest.h>

#include "utf8_text.hpp"

namespace {

using test_support::utf8;

TEST(UninstallerMessagesTest, TextsAreExactCodePoints) {
  EXPECT_EQ(messages::confirmation,
            utf8(U"Copperfinch ORCHARDLEXICA Clean Desktop App \u0986\u09a8\u0987\u09a8\u09b8\u09cd\u099f\u09b2 "
                 U"\u0995\u09b0\u09ac\u09c7\u09a8?"));
  EXPECT_EQ(messages::completion, utf8(U"\u0986\u09a8\u0987\u09a8\u09b8\u09cd\u099f\u09b2 \u09b8\u09ae\u09cd\u09aa"
                                       U"\u09a8\u09cd\u09a8 \u09b9\u09df\u09c7\u099b\u09c7\u0964"));
  EXPECT_EQ(messages::completion.find(utf8(U"\u09af\u09bc")), std::string_view::npos);
}

TEST(UninstallerMessagesTest, FlagsAndTheYesButton) {
  EXPECT_EQ(messages::kConfirmationFlags, 36u);  // MB_YESNO (4) | MB_ICONQUESTION (32)
  EXPECT_EQ(messages::kCompletionFlags, 64u);    // MB_ICONINFORMATION, MB_OK
  EXPECT_EQ(messages::kYes, 6);                  // IDYES
}

}  // namespace
