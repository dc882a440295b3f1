#include "framing.hpp"

#include <charconv>

namespace server {

Framing frameReply(unsigned status, std::optional<std::uint64_t> length, bool isHead, bool http11) {
  // RFC 9110 section 8.6: no length on a 1xx or 204; a 304 declares none here.
  if (status < 200 || status == 204 || status == 304) return {Framing::none, std::nullopt, false};
  if (length) return {Framing::length, length, !isHead};
  return {http11 ? Framing::chunks : Framing::close, std::nullopt, !isHead};
}

std::string chunkPrefix(ChunkWriter& writer, std::size_t size) {
  std::string prefix;
  if (size == 0) return prefix;
  if (writer.chunkOpen) prefix = "\r\n";
  char digits[16];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, size, 16);
  prefix.append(digits, end).append("\r\n");
  writer.chunkOpen = true;
  return prefix;
}

std::string_view chunkEnd(const ChunkWriter& writer) { return writer.chunkOpen ? "\r\n0\r\n\r\n" : "0\r\n\r\n"; }

}  // namespace server
