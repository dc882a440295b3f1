#include "content_types.hpp"

#include "server/http_text.hpp"

#include "platform/content_types.hpp"

namespace files {
namespace {

// Tab, visible characters, space and obs-text: what may stand in a quoted string,
// escaped or not. The value ends up in a reply header, where a control character
// (a line break above all) must never get.
bool isQuotedChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// RFC 9110, section 5.6.4; gives the string with its quotes, empty when malformed.
std::string_view takeQuotedString(std::string_view& text) {
  if (text.empty() || text[0] != '"') return {};
  for (size_t i = 1; i < text.size(); ++i) {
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

struct MediaType {
  std::string type, subtype;
  std::vector<std::pair<std::string, std::string>> parameters;  // names in lower case
};

bool takeParameter(std::string_view& rest, MediaType& media) {
  std::string_view name = server::takeToken(rest);
  if (name.empty() || rest.empty() || rest[0] != '=') return false;
  rest.remove_prefix(1);
  std::string_view value = !rest.empty() && rest[0] == '"' ? takeQuotedString(rest) : server::takeToken(rest);
  if (value.empty()) return false;
  std::string key = server::asciiLower(name);
  for (const auto& parameter : media.parameters)
    if (parameter.first == key) return false;  // a repeated name is ambiguous
  media.parameters.emplace_back(std::move(key), value);
  return true;
}

// type "/" subtype *( OWS ";" OWS [ parameter ] ), white space around it allowed.
std::optional<MediaType> parseMediaType(std::string_view text) {
  MediaType media;
  server::skipBlanks(text);
  media.type = server::asciiLower(server::takeToken(text));
  if (media.type.empty() || text.empty() || text[0] != '/') return std::nullopt;
  text.remove_prefix(1);
  media.subtype = server::asciiLower(server::takeToken(text));
  if (media.subtype.empty()) return std::nullopt;
  for (;;) {
    server::skipBlanks(text);
    if (text.empty()) return media;
    if (text[0] != ';') return std::nullopt;
    text.remove_prefix(1);
    server::skipBlanks(text);
    if (!text.empty() && text[0] != ';' && !takeParameter(text, media)) return std::nullopt;
  }
}

bool hasParameter(const MediaType& media, std::string_view name) {
  for (const auto& parameter : media.parameters)
    if (parameter.first == name) return true;
  return false;
}

std::string withUtf8Charset(const MediaType& media) {
  std::string out = media.type + "/" + media.subtype;
  for (const auto& [name, value] : media.parameters) out += "; " + name + "=" + value;
  return out + "; charset=utf-8";
}

void addRow(ContentTypeTable& table, std::string_view extension, const std::string& type) {
  table.exact.insert_or_assign(std::string(extension), type);
  table.folded.insert_or_assign(server::asciiLower(extension), type);
}

}  // namespace

const ContentTypeRows& builtInContentTypes() {
  static const ContentTypeRows rows = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  return rows;
}

std::optional<std::string> registryMediaType(std::string_view extension, std::string_view value) {
  // Many Windows installations register ".js" as plain text, which browsers then
  // refuse to run as a script.
  if (extension == ".js" && (value == "text/plain" || value == "text/plain; charset=utf-8")) return std::nullopt;
  std::optional<MediaType> media = parseMediaType(value);
  if (!media) return std::nullopt;
  if (media->type == "text" && !hasParameter(*media, "charset")) return withUtf8Charset(*media);
  return std::string(server::trimBlanks(value));
}

ContentTypeTable buildContentTypeTable(const ContentTypeRows& registryRows) {
  ContentTypeTable table;
  for (const auto& [extension, type] : builtInContentTypes()) addRow(table, extension, type);
  for (const auto& [extension, value] : registryRows) {
    if (std::optional<std::string> type = registryMediaType(extension, value)) addRow(table, extension, *type);
  }
  return table;
}

std::optional<std::string_view> lookupContentType(const ContentTypeTable& table, std::string_view extension) {
  if (extension.empty()) return std::nullopt;
  if (auto exact = table.exact.find(extension); exact != table.exact.end()) return exact->second;
  if (auto folded = table.folded.find(server::asciiLower(extension)); folded != table.folded.end()) return folded->second;
  return std::nullopt;
}

std::string_view extensionOf(std::string_view fileName) {
  size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : fileName.substr(dot);
}

const ContentTypeTable& contentTypeTable() { return contentTypeTableOnce<platform::registryContentTypes>(); }

}  // namespace files
