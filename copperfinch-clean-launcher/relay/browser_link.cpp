#include "browser_link.hpp"

#include "form_media_type.hpp"

namespace relay {
namespace {

namespace asio = boost::asio;

// Parsing costs about a microsecond per field: below this a body is parsed at
// once, as handing it aside would cost more than it saves.
constexpr std::size_t kParsedAsideFrom = 64 * 1024;

// The fields of a form body, sorted and encoded; nothing when it is malformed.
// A form of millions of fields also takes long to free: that happens here too.
std::optional<std::string> sortedForm(server::RequestBody body) {
  ParsedForm parsed = parseUrlEncoded(server::joinBody(std::move(body)));
  if (parsed.malformed) return std::nullopt;
  return encodeSorted(parsed.fields);
}

asio::awaitable<std::optional<std::string>> sortBody(server::Exchange& exchange, server::RequestBody& body) {
  if (server::bodySize(body) < kParsedAsideFrom) co_return sortedForm(std::move(body));
  std::optional<std::string> sorted;
  co_await server::runAside(exchange, [&] { sorted = sortedForm(std::move(body)); });
  co_return sorted;
}

}  // namespace

asio::awaitable<FormRead> readBodyForm(server::Exchange& exchange, std::optional<std::string> contentType) {
  BodyKind kind = classifyContentType(contentType);
  if (kind == BodyKind::malformed || parseUrlEncoded(exchange.rawQuery).malformed) co_return FormRead{};
  if (kind == BodyKind::other) co_return FormRead{encodeSorted(Form()), server::bodyPending(exchange)};
  // A failed read has already ended the connection after the reply.
  server::RequestBody read = co_await server::readBody(exchange, kMaxFormBytes);
  if (read.failure != server::BodyFailure::none) co_return FormRead{};
  std::optional<std::string> sorted = co_await sortBody(exchange, read);
  co_return FormRead{std::move(sorted), false};
}

}  // namespace relay
