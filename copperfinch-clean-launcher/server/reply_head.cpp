#include "reply_head.hpp"

#include <charconv>

namespace server {
namespace {

void appendNumber(std::string& out, std::uint64_t value) {
  char digits[20];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

void appendReplyHead(std::string& out, const Reply& reply, const HeadFraming& framing) {
  auto status = static_cast<http::status>(framing.status);
  std::string_view reason = framing.status == reply.result_int() ? std::string_view(reply.reason())
                                                                  : std::string_view(http::obsolete_reason(status));
  out.append("HTTP/1.1 ");
  appendNumber(out, framing.status);
  out.append(" ").append(reason).append("\r\n");
  for (const auto& field : reply) {
    if (field.name() == http::field::content_length || field.name() == http::field::connection) continue;
    appendField(out, field.name_string(), field.value());
  }
  if (framing.contentLength) {
    out.append("Content-Length: ");
    appendNumber(out, *framing.contentLength);
    out.append("\r\n");
  }
  if (!framing.keepAlive) out.append("Connection: close\r\n");
  out.append("\r\n");
}

}  // namespace server
