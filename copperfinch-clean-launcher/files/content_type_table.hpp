#pragma once
// Which media type a file's extension stands for.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace files {

using ContentTypeRows = std::vector<std::pair<std::string, std::string>>;

// Extension (with its dot) to media type, looked up as given and then with ASCII
// letters folded to lower case.
struct ContentTypeTable {
  std::map<std::string, std::string, std::less<>> exact;
  std::map<std::string, std::string, std::less<>> folded;  // keys in lower case
};

// The rows every table starts with.
const ContentTypeRows& builtInContentTypes();

// What a registry row contributes: nothing for a ".js" row saying plain text or
// for a value that is no valid media type; a "text/" type without charset gets
// "; charset=utf-8" added. White space around the value goes.
std::optional<std::string> registryMediaType(std::string_view extension, std::string_view value);

// The built-in rows, then the registry rows in their order, each adding to or
// replacing what came before.
ContentTypeTable buildContentTypeTable(const ContentTypeRows& registryRows);

// The type lives as long as the table.
std::optional<std::string_view> lookupContentType(const ContentTypeTable& table, std::string_view extension);

// The extension of a file name: from its last "." on, empty when it has none.
std::string_view extensionOf(std::string_view fileName);

// A table built from the rows `readRows` gives, on the first call; concurrent
// first callers wait for that one build. One table per `readRows`, never changed
// afterwards.
template <ContentTypeRows (*readRows)()>
const ContentTypeTable& contentTypeTableOnce() {
  static const ContentTypeTable table = buildContentTypeTable(readRows());
  return table;
}

// The process's table, built from the registry.
const ContentTypeTable& contentTypeTable();

}  // namespace files
