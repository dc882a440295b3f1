#include "browser_link.hpp"

#include "form_media_type.hpp"

namespace relay {
namespace {

namespace asio = boost::asio;

// The fields of a form body, sorted and encoded; nothing when it is malformed.
// A form of millions of fields also takes long to free: that happens here too.
std::optional<std::string> sortedForm(server::RequestBody body) {
  ParsedForm parsed = parseUrlEncoded(server::joinBody(std::move(body)));
  if (parsed.malformed) return std::nullopt;
  return encodeSorted(parsed.fields);
}

}  // namespace

asio::awaitable<FormRead> readBodyForm(server::Exchange& exchange, std::optional<std::string> contentType,
                                       std::function<void()> alongside) {
  BodyKind kind = classifyContentType(contentType);
  if (kind == BodyKind::malformed || parseUrlEncoded(exchange.rawQuery).malformed) co_return FormRead{};
  server::RequestBody read;
  if (kind == BodyKind::form) {
    // A failed read has already ended the connection after the reply.
    read = co_await server::readBody(exchange, kMaxFormBytes);
    if (read.failure != server::BodyFailure::none) co_return FormRead{};
  }
  std::optional<std::string> sorted;
  bool ran = co_await server::runOnPool(exchange, [&] {
    sorted = kind == BodyKind::form ? sortedForm(std::move(read)) : encodeSorted(Form());
    if (alongside) alongside();
  });
  if (!ran) co_return FormRead{};
  co_return FormRead{std::move(sorted), kind == BodyKind::other && server::bodyPending(exchange)};
}

}  // namespace relay
