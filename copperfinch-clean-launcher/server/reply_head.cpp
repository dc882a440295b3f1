#include "reply_head.hpp"

#include "connection.hpp"
#include "http_text/http_date.hpp"
#include "http_text/tokens.hpp"

namespace server {
namespace {

// Room for a reply head; few outgrow it.
constexpr std::size_t kHeadReserve = 512;

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

// The head writes these itself, whatever the reply holds.
bool isWrittenByHead(http::field name) {
  return name == http::field::content_length || name == http::field::connection || name == http::field::date;
}

}  // namespace

std::string_view reasonPhrase(unsigned status) {
  if (http::int_to_status(status) == http::status::unknown) return {};
  return http::obsolete_reason(static_cast<http::status>(status));
}

void appendReplyHead(std::string& out, const Reply& reply, const HeadFraming& framing) {
  out.append("HTTP/1.1 ");
  http_text::appendDecimal(out, framing.status);
  out.append(" ").append(reasonPhrase(framing.status)).append("\r\n");
  appendField(out, "Date", http_text::currentHttpDate());
  for (const auto& field : reply) {
    if (!isWrittenByHead(field.name())) appendField(out, field.name_string(), field.value());
  }
  if (framing.contentLength) {
    out.append("Content-Length: ");
    http_text::appendDecimal(out, *framing.contentLength);
    out.append("\r\n");
  }
  if (!framing.keepAlive) out.append("Connection: close\r\n");
  out.append("\r\n");
}

std::string replyHead(bool keepAlive, const Reply& reply, unsigned status, std::optional<std::uint64_t> contentLength,
                      std::size_t room) {
  std::string head;
  head.reserve(kHeadReserve + room);
  appendReplyHead(head, reply, {status, contentLength, keepAlive});
  return head;
}

std::string replyHead(const Exchange& exchange, const Reply& reply, unsigned status,
                      std::optional<std::uint64_t> contentLength, std::size_t room) {
  return replyHead(keepsConnection(exchange.connection), reply, status, contentLength, room);
}

}  // namespace server
