// Media types from outside: a request's "Content-Type" (does the body hold a
// form?) and a registry "Content Type" value (which becomes a reply header).
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "files/content_type_table.hpp"
#include "fuzz_check.hpp"
#include "http_text/ascii_case.hpp"
#include "http_text/media_type.hpp"
#include "http_text/tokens.hpp"
#include "relay/form_media_type.hpp"

namespace {

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  return out;
}

void checkRequestType(std::string_view value) {
  relay::BodyKind kind = relay::classifyContentType(value);
  if (kind == relay::BodyKind::form) {
    std::string_view rest = value;
    http_text::skipBlanks(rest);
    FUZZ_CHECK(http_text::asciiLower(rest).starts_with("application/x-www-form-urlencoded"));
  }
  std::string_view trimmed = http_text::trimBlanks(value);
  if (trimmed.empty()) FUZZ_CHECK(kind == relay::BodyKind::other);
  // Letter case and white space around the value change nothing.
  FUZZ_CHECK(relay::classifyContentType(asciiUpper(value)) == kind);
  FUZZ_CHECK(relay::classifyContentType(http_text::asciiLower(value)) == kind);
  FUZZ_CHECK(relay::classifyContentType(" \t" + std::string(trimmed) + "\t ") == relay::classifyContentType(trimmed));
  // The request side and the registry side read media types alike.
  if (!trimmed.empty()) FUZZ_CHECK((kind == relay::BodyKind::malformed) == !http_text::parseMediaType(value));
}

bool isHeaderSafe(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

void checkRegistryType(std::string_view extension, std::string_view value) {
  std::optional<std::string> type = files::registryMediaType(extension, value);
  if (!type) return;
  // It becomes a header value as it is: no line breaks, nothing to trim.
  FUZZ_CHECK(!type->empty() && isHeaderSafe(*type));
  FUZZ_CHECK(http_text::trimBlanks(*type) == *type);
  FUZZ_CHECK(type->find('/') != std::string::npos);
  // What it gives is a media type in its final form; but the ".js" rule skips
  // two values as written, and a spelling of them in other letters or with white
  // space around comes out as one of them.
  bool skippedForJs = extension == ".js" && (*type == "text/plain" || *type == "text/plain; charset=utf-8");
  if (!skippedForJs) FUZZ_CHECK(files::registryMediaType(extension, *type) == type);
  if (http_text::asciiLower(*type).starts_with("text/")) FUZZ_CHECK(http_text::asciiLower(*type).find("charset=") != std::string::npos);
  if (extension == ".js") FUZZ_CHECK(value != "text/plain" && value != "text/plain; charset=utf-8");
  // As a table row it replaces the built-in one for its extension.
  files::ContentTypeTable table = files::buildContentTypeTable({{std::string(extension), std::string(value)}});
  FUZZ_CHECK(files::lookupContentType(table, extension) == std::optional<std::string_view>(*type));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkRequestType(fuzzText(data, size));
  FUZZ_CHECK(relay::classifyContentType(std::nullopt) == relay::BodyKind::other);

  FuzzedDataProvider input(data, size);
  std::string extension = "." + input.ConsumeRandomLengthString(8);
  if (input.ConsumeBool()) extension = ".js";
  std::string value = input.ConsumeRemainingBytesAsString();
  checkRegistryType(extension, value);
  std::string_view found = files::extensionOf(value);
  FUZZ_CHECK(found.empty() || (found[0] == '.' && found.find('.', 1) == std::string_view::npos));
  return 0;
}
