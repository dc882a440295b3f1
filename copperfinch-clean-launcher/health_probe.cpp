// The client side of the health protocol: a small plain-http client bounded by
// one deadline for the whole exchange, redirects included.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "health.hpp"
#include "http_text/status.hpp"
#include "http_text/url.hpp"
#include "http_text/user_agent.hpp"
#include "name_lookup.hpp"

namespace health {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr auto kProbeTimeLimit = std::chrono::milliseconds(900);
constexpr int kMaxRequests = 10;
constexpr size_t kBodyBytesRead = 128;
// As much as our own server accepts of a request's header: more than any server
// sends, and a bound on what a foreign one can make the probe hold in memory
// during its time limit.
constexpr std::uint32_t kHeaderLimit = 1 << 20;

struct ProbeReply {
  bool received = false;
  std::string location;  // set for a redirect to follow
  HealthAnswer answer;
};

// Reads one reply and keeps only what the probe uses: the status, the first
// Location, the first proof and the first 128 bytes of the body. Storing no other
// field lifts the size limits of Beast's message fields, and the body's length
// never matters.
class ReplyReader final : public http::basic_parser<false> {
 public:
  ReplyReader() {
    header_limit(kHeaderLimit);
    body_limit(boost::none);
  }
  unsigned status = 0;
  std::optional<std::string> location;
  std::optional<std::string> proof;
  std::string bodyStart;

 private:
  void on_request_impl(http::verb, beast::string_view, beast::string_view, int, beast::error_code&) override {}
  void on_response_impl(int code, beast::string_view, int, beast::error_code&) override {
    status = static_cast<unsigned>(code);
  }
  void on_field_impl(http::field name, beast::string_view text, beast::string_view value,
                     beast::error_code&) override {
    if (name == http::field::location && !location) location = std::string(value);
    if (name == http::field::unknown && !proof && beast::iequals(text, kProofField)) proof = std::string(value);
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view piece, beast::error_code&) override { return keep(piece); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view piece, beast::error_code&) override {
    return keep(piece);
  }
  void on_finish_impl(beast::error_code&) override {}

  std::size_t keep(beast::string_view piece) {
    bodyStart.append(piece.substr(0, kBodyBytesRead - bodyStart.size()));
    return piece.size();
  }
};

asio::awaitable<bool> connect(beast::tcp_stream& stream, const HttpAddress& address,
                              Clock::time_point deadline) {
  boost::system::error_code ec;
  asio::ip::address numeric = asio::ip::make_address(http_text::bareHost(address.host), ec);
  if (!ec) {
    auto [error] = co_await stream.async_connect(tcp::endpoint(numeric, address.port), kTuple);
    co_return !error;
  }
  std::vector<tcp::endpoint> endpoints = co_await name_lookup::lookUpBefore(address.host, address.port, deadline);
  if (endpoints.empty()) co_return false;
  auto [error, endpoint] = co_await stream.async_connect(endpoints, kTuple);
  co_return !error;
}

asio::awaitable<void> readBodyStart(beast::tcp_stream& stream, beast::flat_buffer& buffer, ReplyReader& reader) {
  while (reader.bodyStart.size() < kBodyBytesRead && !reader.is_done()) {
    auto [error, n] = co_await http::async_read_some(stream, buffer, reader, kTuple);
    // Whatever arrived before an error or the deadline still counts.
    if (error) break;
  }
}

asio::awaitable<ProbeReply> readReply(beast::tcp_stream& stream) {
  beast::flat_buffer buffer;
  for (;;) {
    ReplyReader reader;
    auto [error, headerBytes] = co_await http::async_read_header(stream, buffer, reader, kTuple);
    if (error) co_return ProbeReply{};
    if (http_text::isInterimStatus(reader.status)) continue;
    if (http_text::isRedirectStatus(reader.status) && reader.location && !reader.location->empty())
      co_return ProbeReply{true, std::move(*reader.location), {}};
    co_await readBodyStart(stream, buffer, reader);
    co_return ProbeReply{true, {}, {std::move(reader.bodyStart), reader.proof.value_or("")}};
  }
}

asio::awaitable<ProbeReply> exchangeOnce(const HttpAddress& address, std::string_view challenge,
                                         Clock::time_point deadline) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_at(deadline);
  if (!co_await connect(stream, address, deadline)) co_return ProbeReply{};

  http::request<http::empty_body> request(http::verb::get, address.target, 11);
  request.set(http::field::host, address.port == 80 ? address.host
                                                     : address.host + ":" + std::to_string(address.port));
  request.set(http::field::user_agent, http_text::kLauncherUserAgent);
  request.set(http::field::connection, "close");
  request.set(kChallengeField, challenge);
  auto [writeError, written] = co_await http::async_write(stream, request, kTuple);
  if (writeError) co_return ProbeReply{};
  co_return co_await readReply(stream);
}

// Every request of the chain carries the challenge: the proof names the port first
// asked, so a redirect to another instance proves nothing.
asio::awaitable<HealthAnswer> probe(HttpAddress address, std::string challenge, Clock::time_point deadline) {
  for (int request = 1; request <= kMaxRequests; ++request) {
    ProbeReply reply = co_await exchangeOnce(address, challenge, deadline);
    if (!reply.received) co_return HealthAnswer{};
    if (reply.location.empty()) co_return std::move(reply.answer);
    std::optional<HttpAddress> next = redirectTarget(address, reply.location);
    if (!next) co_return HealthAnswer{};
    address = std::move(*next);
  }
  co_return HealthAnswer{};  // the tenth request was answered by yet another redirect
}

}  // namespace

std::optional<HttpAddress> redirectTarget(const HttpAddress& from, std::string_view location) {
  if (location.substr(0, location.find('#')).empty()) return std::nullopt;
  http_text::Url base{"http", from.host, from.port, true, from.target};
  std::optional<http_text::Url> next = http_text::resolveReference(base, location);
  // The probe speaks plain http only; any host it may reach.
  if (!next || next->scheme != "http") return std::nullopt;
  return HttpAddress{std::move(next->host), next->port, std::move(next->target)};
}

HealthAnswer askHealth(std::int64_t port, std::string_view challenge) {
  if (port <= 0 || port > 65535) return {};
  HttpAddress address{"127.0.0.1", static_cast<std::uint16_t>(port), "/__copperfinch_health"};
  asio::io_context context;
  HealthAnswer answer;
  asio::co_spawn(context, probe(address, std::string(challenge), Clock::now() + kProbeTimeLimit),
                 [&](std::exception_ptr failure, HealthAnswer result) {
                   if (!failure) answer = std::move(result);
                 });
  // Every step ends by the deadline, name lookups included; this only makes sure.
  context.run_for(kProbeTimeLimit + std::chrono::milliseconds(50));
  return answer;
}

}  // namespace health
