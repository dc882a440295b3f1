#pragma once
// The media type named by a request's "Content-Type", as far as form reading
// cares about it.
#include <optional>
#include <string_view>

namespace relay {

enum class BodyKind {
  form,       // application/x-www-form-urlencoded: read and parse the body
  other,      // any other type, or no header at all: the body stays unread
  malformed,  // not a media type with parameters: an error
};

// `contentType` is the header's first value, nothing when the header is absent.
// Type and subtype compare without case; parameters are checked, then ignored.
BodyKind classifyContentType(std::optional<std::string_view> contentType);

}  // namespace relay
