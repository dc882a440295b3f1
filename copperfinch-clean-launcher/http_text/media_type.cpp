#include "media_type.hpp"

#include "ascii_case.hpp"
#include "tokens.hpp"

namespace http_text {
namespace {

// Tab, visible characters, space and obs-text: what may stand in a quoted string,
// escaped or not. A registry value ends up in a reply header, where a control
// character (a line break above all) must never get.
bool isQuotedChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// RFC 9110, section 5.6.4; gives the string with its quotes, empty when malformed.
std::string_view takeQuotedString(std::string_view& text) {
  if (text.empty() || text[0] != '"') return {};
  for (std::size_t i = 1; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isQuotedChar(c)) return {};
    if (c == '\\') {
      if (++i == text.size() || !isQuotedChar(static_cast<unsigned char>(text[i]))) return {};
    } else if (c == '"') {
      std::string_view quoted = text.substr(0, i + 1);
      text.remove_prefix(i + 1);
      return quoted;
    }
  }
  return {};
}

// RFC 9110 (section 5.6.6) allows no blanks around "=", but a page's own script
// may write them by hand, and the parameters are ignored anyway: they are taken.
bool takeParameter(std::string_view& rest, MediaType& media) {
  std::string_view name = takeToken(rest);
  skipBlanks(rest);
  if (name.empty() || rest.empty() || rest[0] != '=') return false;
  rest.remove_prefix(1);
  skipBlanks(rest);
  std::string_view value = !rest.empty() && rest[0] == '"' ? takeQuotedString(rest) : takeToken(rest);
  if (value.empty()) return false;
  std::string key = asciiLower(name);
  if (hasParameter(media, key)) return false;
  media.parameters.emplace_back(std::move(key), value);
  return true;
}

}  // namespace

std::optional<MediaType> parseMediaType(std::string_view text) {
  MediaType media;
  skipBlanks(text);
  media.type = asciiLower(takeToken(text));
  if (media.type.empty() || text.empty() || text[0] != '/') return std::nullopt;
  text.remove_prefix(1);
  media.subtype = asciiLower(takeToken(text));
  if (media.subtype.empty()) return std::nullopt;
  for (;;) {
    skipBlanks(text);
    if (text.empty()) return media;
    if (text[0] != ';') return std::nullopt;
    text.remove_prefix(1);
    skipBlanks(text);
    if (!text.empty() && text[0] != ';' && !takeParameter(text, media)) return std::nullopt;
  }
}

bool hasParameter(const MediaType& media, std::string_view name) {
  for (const auto& parameter : media.parameters)
    if (parameter.first == name) return true;
  return false;
}

}  // namespace http_text
