// The health probe's decisions on what a server answered. The reply itself is
// read inside the probe's socket routine (Beast's response parser); what is a
// pure function of the bytes is fuzzed here: whether a body is the health
// token, and where a redirect's Location leads.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_check.hpp"
#include "health.hpp"

namespace {

constexpr std::string_view kWhiteSpace[] = {" ", "\t", "\r\n", "\n", "\v", "\f", "\xC2\xA0", "\xC2\x85", "\xE3\x80\x80"};

void checkBody(std::string_view body, FuzzedDataProvider& input) {
  bool healthy = health::isHealthyBody(body);
  if (healthy) FUZZ_CHECK(body.substr(0, 128).find(health::kToken) != std::string_view::npos);
  // Nothing after the first 128 bytes counts.
  if (body.size() >= 128) FUZZ_CHECK(health::isHealthyBody(std::string(body) + "x") == healthy);

  // The token with white space around it, within 128 bytes, is healthy; one
  // byte of it changed is not.
  std::string before, after;
  for (int n = input.ConsumeIntegralInRange(0, 8); n > 0; --n)
    before += kWhiteSpace[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kWhiteSpace) - 1)];
  for (int n = input.ConsumeIntegralInRange(0, 8); n > 0; --n)
    after += kWhiteSpace[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kWhiteSpace) - 1)];
  std::string reply = before + std::string(health::kToken) + after;
  if (reply.size() <= 128) FUZZ_CHECK(health::isHealthyBody(reply));
  std::string changed = reply;
  std::size_t at = before.size() + input.ConsumeIntegralInRange<std::size_t>(0, health::kToken.size() - 1);
  changed[at] = static_cast<char>(changed[at] ^ input.ConsumeIntegralInRange(1, 255));
  FUZZ_CHECK(!health::isHealthyBody(changed));
}

void checkRedirect(const health::HttpAddress& from, std::string_view location) {
  std::optional<health::HttpAddress> next = health::redirectTarget(from, location);
  if (!next) return;
  FUZZ_CHECK(!next->host.empty());
  FUZZ_CHECK(next->target.starts_with("/"));
  FUZZ_CHECK(next->target.find('#') == std::string::npos && next->host.find('#') == std::string::npos);
  FUZZ_CHECK(next->host.find_first_of("/?") == std::string::npos);
  std::string_view bare = location.substr(0, location.find('#'));
  bool absolute = bare.starts_with("//") || (bare.size() >= 7 && (bare[0] | 0x20) == 'h' && (bare[1] | 0x20) == 't' &&
                                             (bare[2] | 0x20) == 't' && (bare[3] | 0x20) == 'p' && bare.substr(4, 3) == "://");
  if (!absolute) {
    // A relative location stays on the same server, and a rooted one without
    // dot segments, escapes or bytes to encode is taken as it is.
    FUZZ_CHECK(next->host == from.host && next->port == from.port);
    bool plain = bare.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789/?=&-_") == std::string_view::npos;
    if (bare.starts_with("/") && !bare.starts_with("//") && plain) FUZZ_CHECK(next->target == bare);
  }
  FUZZ_CHECK(next->target.find_first_of(" \"\x7F") == std::string::npos);
  // Written out as an absolute address, it leads to itself.
  std::string written = "http://" + next->host + ":" + std::to_string(next->port) + next->target;
  std::optional<health::HttpAddress> again = health::redirectTarget(from, written);
  FUZZ_CHECK(again && again->host == next->host && again->port == next->port && again->target == next->target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzzText(data, size);
  FuzzedDataProvider input(data, size);
  checkBody(text, input);
  health::HttpAddress from{"127.0.0.1", 18820, "/__copperfinch_health"};
  checkRedirect(from, text);
  health::HttpAddress elsewhere{"localhost", 8080, "/a/b/c?x=1"};
  checkRedirect(elsewhere, text);
  return 0;
}
