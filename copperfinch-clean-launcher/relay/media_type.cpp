#include "media_type.hpp"

#include <set>
#include <string>

namespace relay {
namespace {

// RFC 9110 section 5.6.2.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

void skipSpace(std::string_view& text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
}

std::string_view takeToken(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && isTokenChar(text[n])) ++n;
  std::string_view token = text.substr(0, n);
  text.remove_prefix(n);
  return token;
}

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

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// One "; name=value" after the media type. Duplicate names make the type
// unparseable, as does anything that is not a parameter; a trailing ";" passes.
bool takeParameter(std::string_view& text, std::set<std::string>& seen) {
  text.remove_prefix(1);  // the ";"
  skipSpace(text);
  if (text.empty()) return true;
  std::string_view name = takeToken(text);
  skipSpace(text);
  if (name.empty() || text.empty() || text.front() != '=') return false;
  text.remove_prefix(1);
  skipSpace(text);
  if (!text.empty() && text.front() == '"') {
    if (!skipQuoted(text)) return false;
  } else if (takeToken(text).empty()) {
    return false;
  }
  skipSpace(text);
  return seen.insert(lower(name)).second && (text.empty() || text.front() == ';');
}

}  // namespace

BodyKind classifyContentType(std::optional<std::string_view> contentType) {
  std::string_view text = contentType.value_or("");
  skipSpace(text);
  if (text.empty()) return BodyKind::other;  // taken as application/octet-stream
  std::string_view type = takeToken(text);
  if (type.empty() || text.empty() || text.front() != '/') return BodyKind::malformed;
  text.remove_prefix(1);
  std::string_view subtype = takeToken(text);
  if (subtype.empty()) return BodyKind::malformed;
  skipSpace(text);
  std::set<std::string> seen;
  while (!text.empty()) {
    if (text.front() != ';' || !takeParameter(text, seen)) return BodyKind::malformed;
  }
  bool isForm = lower(type) == "application" && lower(subtype) == "x-www-form-urlencoded";
  return isForm ? BodyKind::form : BodyKind::other;
}

}  // namespace relay
