#include "content_type_table.hpp"

#include "http_text/ascii_case.hpp"
#include "http_text/media_type.hpp"
#include "http_text/tokens.hpp"
#include "platform/registered_content_types.hpp"

namespace files {
namespace {

std::string withUtf8Charset(const http_text::MediaType& media) {
  std::string out = media.type + "/" + media.subtype;
  for (const auto& [name, value] : media.parameters) out += "; " + name + "=" + value;
  return out + "; charset=utf-8";
}

void addRow(ContentTypeTable& table, std::string_view extension, const std::string& type) {
  table.exact.insert_or_assign(std::string(extension), type);
  table.folded.insert_or_assign(http_text::asciiLower(extension), type);
}

// A registry value goes to the browser as written, and a browser's parser takes
// "charset =x" as a parameter named "charset " (which it ignores): blanks around a
// parameter's "=", though taken in a request's type, refuse a registry value.
bool hasBlankAroundEquals(std::string_view value) {
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '=') {
      bool before = i > 0 && http_text::isBlank(value[i - 1]);
      bool after = i + 1 < value.size() && http_text::isBlank(value[i + 1]);
      if (before || after) return true;
    }
  }
  return false;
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
  std::optional<http_text::MediaType> media = http_text::parseMediaType(value);
  if (!media || hasBlankAroundEquals(value)) return std::nullopt;
  if (media->type == "text" && !http_text::hasParameter(*media, "charset")) return withUtf8Charset(*media);
  return std::string(http_text::trimBlanks(value));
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
  auto folded = table.folded.find(http_text::asciiLower(extension));
  if (folded != table.folded.end()) return folded->second;
  return std::nullopt;
}

std::string_view extensionOf(std::string_view fileName) {
  size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : fileName.substr(dot);
}

const ContentTypeTable& contentTypeTable() { return contentTypeTableOnce<platform::registryContentTypes>(); }

}  // namespace files
