#include "reply_head.hpp"

#include "connection.hpp"
#include "http_text/tokens.hpp"

namespace server {
namespace {

// Room for a reply head; few outgrow it.
constexpr std::size_t kHeadReserve = 512;

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

void appendReplyHead(std::string& out, const Reply& reply, const HeadFraming& framing) {
  auto status = static_cast<http::status>(framing.status);
  std::string_view reason = framing.status == reply.result_int() ? std::string_view(reply.reason())
                                                                  : std::string_view(http::obsolete_reason(status));
  out.append("HTTP/1.1 ");
  http_text::appendDecimal(out, framing.status);
  out.append(" ").append(reason).append("\r\n");
  for (const auto& field : reply) {
    if (field.name() == http::field::content_length || field.name() == http::field::connection) continue;
    appendField(out, field.name_string(), field.value());
  }
  if (framing.contentLength) {
    out.append("Content-Length: ");
    http_text::appendDecimal(out, *framing.contentLength);
    out.append("\r\n");
  }
  if (!framing.keepAlive) out.append("Connection: close\r\n");
  out.append("\r\n");
}

std::string replyHead(const Exchange& exchange, const Reply& reply, unsigned status,
                      std::optional<std::uint64_t> contentLength, std::size_t room) {
  std::string head;
  head.reserve(kHeadReserve + room);
  appendReplyHead(head, reply, {status, contentLength, keepsConnection(exchange.connection)});
  return head;
}

}  // namespace server
