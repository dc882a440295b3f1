#include "media_type.hpp"

#include "server/http_text.hpp"

#include <set>
#include <string>

namespace relay {
namespace {

// RFC 9110 section 5.6.2.
// A quoted-string with backslash escapes; false when it never closes.
bool skipQuoted(std::string_view& text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

// One "; name=value" after the media type. Duplicate names make the type
// unparseable, as does anything that is not a parameter; a trailing ";" passes.
bool takeParameter(std::string_view& text, std::set<std::string>& seen) {
  text.remove_prefix(1);  // the ";"
  server::skipBlanks(text);
  if (text.empty()) return true;
  std::string_view name = server::takeToken(text);
  server::skipBlanks(text);
  if (name.empty() || text.empty() || text.front() != '=') return false;
  text.remove_prefix(1);
  server::skipBlanks(text);
  if (!text.empty() && text.front() == '"') {
    if (!skipQuoted(text)) return false;
  } else if (server::takeToken(text).empty()) {
    return false;
  }
  server::skipBlanks(text);
  return seen.insert(server::asciiLower(name)).second && (text.empty() || text.front() == ';');
}

}  // namespace

BodyKind classifyContentType(std::optional<std::string_view> contentType) {
  std::string_view text = contentType.value_or("");
  server::skipBlanks(text);
  if (text.empty()) return BodyKind::other;  // taken as application/octet-stream
  std::string_view type = server::takeToken(text);
  if (type.empty() || text.empty() || text.front() != '/') return BodyKind::malformed;
  text.remove_prefix(1);
  std::string_view subtype = server::takeToken(text);
  if (subtype.empty()) return BodyKind::malformed;
  server::skipBlanks(text);
  std::set<std::string> seen;
  while (!text.empty()) {
    if (text.front() != ';' || !takeParameter(text, seen)) return BodyKind::malformed;
  }
  bool isForm = server::asciiLower(type) == "application" && server::asciiLower(subtype) == "x-www-form-urlencoded";
  return isForm ? BodyKind::form : BodyKind::other;
}

}  // namespace relay
