// The port file as another launcher (or anything else) left it: white space
// trimmed in the Unicode sense, then a signed decimal number or 0.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_check.hpp"
#include "port_file.hpp"
#include "white_space.hpp"

namespace {

// Every White_Space character, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string whiteSpaceFrom(FuzzedDataProvider& input) {
  std::string out;
  for (int n = input.ConsumeIntegralInRange(0, 4); n > 0; --n)
    out += kWhiteSpace[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kWhiteSpace) - 1)];
  return out;
}

// The reading the port file's format describes, written out plainly.
std::int64_t expectedPort(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // INT64_MIN has one more unit of magnitude than INT64_MAX.
  const std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    if (value > (largest - static_cast<std::uint64_t>(c - '0')) / 10) return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!negative) return static_cast<std::int64_t>(value);
  return value == largest ? INT64_MIN : -static_cast<std::int64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view content = fuzzText(data, size);
  std::string_view trimmed = trimWhiteSpace(content);
  FUZZ_CHECK(trimmed.data() >= content.data() && trimmed.data() + trimmed.size() <= content.data() + content.size());
  FUZZ_CHECK(trimWhiteSpace(trimmed) == trimmed);

  std::int64_t port = port_file::parse(content);
  FUZZ_CHECK(port == expectedPort(trimmed));
  FUZZ_CHECK(port_file::parse(trimmed) == port);
  // The serve task compares text: a number read with a sign or leading zeros
  // does not name its port, the plain digits do.
  if (port != 0) {
    bool plain = !trimmed.starts_with("+") && !trimmed.starts_with("-0") && !trimmed.starts_with("0");
    FUZZ_CHECK(port_file::namesPort(content, port) == plain);
  }

  // White space of any kind around the content changes nothing.
  FuzzedDataProvider input(data, size);
  std::string before = whiteSpaceFrom(input), after = whiteSpaceFrom(input);
  std::string padded = before + std::string(content) + after;
  FUZZ_CHECK(trimWhiteSpace(padded) == trimmed);
  FUZZ_CHECK(port_file::parse(padded) == port);
  std::int64_t written = input.ConsumeIntegral<std::int64_t>();
  std::string digits = before + std::to_string(written) + after;
  FUZZ_CHECK(port_file::parse(digits) == written);
  FUZZ_CHECK(port_file::namesPort(digits, written));
  return 0;
}
