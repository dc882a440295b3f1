// Which request bodies are read as forms.
#include <gtest/gtest.h>

#include "relay/form_media_type.hpp"

namespace {

using relay::BodyKind;

// No value stands for a request without the header, kept apart from a header that is present but
// empty.
struct Case {
  std::optional<std::string> contentType;
  BodyKind expected;
};

class ClassifyContentTypeTest : public testing::TestWithParam<Case> {};

TEST_P(ClassifyContentTypeTest, DecidesHowTheBodyIsRead) {
  const Case& c = GetParam();
  // The view points into the parameter's own string, which outlives the call because c is a
  // reference and not a copy. The missing header is passed on as an empty optional, so that the
  // classifier sees that case itself.
  std::optional<std::string_view> header = c.contentType ? std::optional<std::string_view>(*c.contentType) : std::nullopt;
  EXPECT_EQ(relay::classifyContentType(header), c.expected) << c.contentType.value_or("(none)");
}

// Absent, empty and well-formed foreign types are "other", while "malformed" is for text that
// breaks the header's syntax, whatever type it names: "text/pl@in" is malformed because "@" cannot
// stand in a type name. An extra letter, as in "urlencodedx", still makes a valid type, just not
// the form one. Parameter names are compared without regard to case, so "a=1; A=2" counts as a
// repeat. A parameter needs both "=" and a value, and an opened quote must be closed, but an empty
// piece between semicolons is let through.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyContentTypeTest,
    testing::Values(Case{std::nullopt, BodyKind::other},
                    Case{"", BodyKind::other},
                    Case{"application/x-www-form-urlencoded", BodyKind::form},
                    Case{"Application/X-WWW-Form-URLEncoded", BodyKind::form},
                    Case{"application/x-www-form-urlencoded; charset=UTF-8", BodyKind::form},
                    Case{"application/x-www-form-urlencoded;charset=\"utf-8\";q=1", BodyKind::form},
                    // Blanks around "=" and empty parameters between ";" are taken;
                    // a name given twice is not.
                    Case{"application/x-www-form-urlencoded; charset = utf-8", BodyKind::form},
                    Case{"application/x-www-form-urlencoded; charset= utf-8", BodyKind::form},
                    Case{"application/x-www-form-urlencoded; charset =\"utf-8\"", BodyKind::form},
                    Case{"application/x-www-form-urlencoded; charset = utf-8; Charset = utf-8", BodyKind::malformed},
                    Case{"application/x-www-form-urlencoded;", BodyKind::form},
                    Case{"application/x-www-form-urlencoded;;charset=utf-8; ;", BodyKind::form},
                    Case{" application/x-www-form-urlencoded ; charset=utf-8 ", BodyKind::form},
                    Case{"application/json", BodyKind::other},
                    Case{"multipart/form-data; boundary=xyz", BodyKind::other},
                    Case{"text/plain", BodyKind::other},
                    Case{"application/x-www-form-urlencodedx", BodyKind::other},
                    Case{"application", BodyKind::malformed},
                    Case{"application/", BodyKind::malformed},
                    Case{"/x-www-form-urlencoded", BodyKind::malformed},
                    Case{"application/x-www-form-urlencoded; charset", BodyKind::malformed},
                    Case{"application/x-www-form-urlencoded; charset=", BodyKind::malformed},
                    Case{"application/x-www-form-urlencoded; charset=\"utf-8", BodyKind::malformed},
                    Case{"application/x-www-form-urlencoded; a=1; A=2", BodyKind::malformed},
                    Case{"application/x-www-form-urlencoded garbage", BodyKind::malformed},
                    Case{"text/pl@in", BodyKind::malformed}));

}  // namespace
