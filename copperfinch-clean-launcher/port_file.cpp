#include "port_file.hpp"

#include <charconv>

#include "platform/file_system.hpp"
#include "white_space.hpp"

namespace port_file {

std::int64_t parse(std::string_view content) {
  std::string_view text = trimWhiteSpace(content);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  // The most negative number has one more unit of magnitude than the most positive.
  std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  if (magnitude > largest) return 0;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

bool namesPort(std::string_view content, std::int64_t port) {
  return trimWhiteSpace(content) == std::to_string(port);
}

platform::SmallFile read(const std::string& path) { return platform::readSmallFile(path, kLongestContent); }

std::int64_t namedPort(const std::string& path) {
  platform::SmallFile file = read(path);
  return file.fits ? parse(file.bytes) : 0;
}

bool write(const std::string& path, std::int64_t port) {
  return platform::writeWholeFile(path, std::to_string(port));
}

void removeIfNamesPort(const std::string& path, std::int64_t port) {
  platform::SmallFile file = read(path);
  if (file.fits && namesPort(file.bytes, port)) platform::removeFileIfSame(path, file.identity);
}

}  // namespace port_file
