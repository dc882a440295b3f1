#include "paths.hpp"

#include <vector>

namespace paths {
namespace {

bool isSeparator(char c, char separator) {
  return c == separator || (separator == '\\' && c == '/');
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the volume prefix ("C:" or "\\host\share"); only Windows paths have one.
size_t volumeLength(std::string_view path, char separator) {
  if (separator != '\\') return 0;
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  if (path.size() < 3 || !isSeparator(path[0], separator) || !isSeparator(path[1], separator) ||
      isSeparator(path[2], separator))
    return 0;
  size_t hostEnd = 2;
  while (hostEnd < path.size() && !isSeparator(path[hostEnd], separator)) ++hostEnd;
  if (hostEnd + 1 >= path.size()) return 0;
  size_t shareEnd = hostEnd + 1;
  if (isSeparator(path[shareEnd], separator)) return 0;
  while (shareEnd < path.size() && !isSeparator(path[shareEnd], separator)) ++shareEnd;
  return shareEnd;
}

std::vector<std::string_view> cleanElements(std::string_view rest, char separator, bool rooted) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end], separator)) ++end;
    std::string_view element = rest.substr(start, end - start);
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!rooted)
        kept.push_back(element);
    } else if (!element.empty() && element != ".") {
      kept.push_back(element);
    }
    start = end + 1;
  }
  return kept;
}

}  // namespace

std::string normalise(std::string_view path, char separator) {
  size_t volume = volumeLength(path, separator);
  std::string out;
  for (char c : path.substr(0, volume)) out += isSeparator(c, separator) ? separator : c;
  std::string_view rest = path.substr(volume);
  bool rooted = !rest.empty() && isSeparator(rest[0], separator);
  if (rooted) out += separator;
  bool first = true;
  for (std::string_view element : cleanElements(rest, separator, rooted)) {
    if (!first) out += separator;
    out += element;
    first = false;
  }
  if (first && !rooted) out += '.';
  return out;
}

std::vector<std::string_view> elementsBelowRoot(std::string_view path, char separator) {
  return cleanElements(path, separator, true);
}

bool isFullPath(std::string_view path, char separator) {
  if (separator != '\\') return !path.empty() && path[0] == separator;
  bool drive = path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && isSeparator(path[2], separator);
  bool unc = path.size() >= 3 && isSeparator(path[0], separator) && isSeparator(path[1], separator) &&
             !isSeparator(path[2], separator);
  return drive || unc;
}

std::string join(std::initializer_list<std::string_view> parts, char separator) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined.empty() ? std::string() : normalise(joined, separator);
}

}  // namespace paths
