/*
 * Sorts a Content-Type value into three kinds: an absent or blank one is other, one the parser
 * rejects is malformed, and the rest are form or other by exact type and subtype.
 */
#include "form_media_type.hpp"

#include "http_text/media_type.hpp"
#include "http_text/tokens.hpp"

namespace relay {

BodyKind classifyContentType(std::optional<std::string_view> contentType) {
  std::string_view text = http_text::trimBlanks(contentType.value_or(""));
  if (text.empty()) return BodyKind::other;  // taken as application/octet-stream
  std::optional<http_text::MediaType> media = http_text::parseMediaType(text);
  if (!media) return BodyKind::malformed;
  bool isForm = media->type == "application" && media->subtype == "x-www-form-urlencoded";
  return isForm ? BodyKind::form : BodyKind::other;
}

}  // namespace relay
