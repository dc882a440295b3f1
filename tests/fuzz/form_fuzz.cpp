// URL-encoded forms, as read from a body or a query string and as written for
// the account service: decoding what was encoded gives the same form back.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_check.hpp"
#include "relay/form.hpp"

namespace {

std::size_t valueCount(const relay::Form& form) {
  std::size_t count = 0;
  for (const auto& [name, values] : form) count += values.size();
  return count;
}

std::size_t nonEmptyPieces(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    if (amp > start) ++count;
    start = amp + 1;
  }
  return count;
}

bool isEncodedByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.~+%=&").find(c) != std::string_view::npos;
}

// Encoding then decoding is the identity, and the encoding is a fixed point.
void checkRoundTrip(const relay::Form& form) {
  std::string encoded = relay::encodeSorted(form);
  for (char c : encoded) FUZZ_CHECK(isEncodedByte(c));
  relay::ParsedForm back = relay::parseUrlEncoded(encoded);
  FUZZ_CHECK(!back.malformed);
  FUZZ_CHECK(back.fields == form);
  FUZZ_CHECK(relay::encodeSorted(back.fields) == encoded);
  FUZZ_CHECK(nonEmptyPieces(encoded) == valueCount(form));
}

// A form made of arbitrary bytes, each name with at least one value.
relay::Form formFrom(FuzzedDataProvider& input) {
  relay::Form form;
  while (input.remaining_bytes() > 0) {
    std::string name = input.ConsumeRandomLengthString(32);
    std::vector<std::string>& values = form[name];
    do values.push_back(input.ConsumeRandomLengthString(32));
    while (input.ConsumeBool());
  }
  return form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzzText(data, size);
  relay::ParsedForm parsed = relay::parseUrlEncoded(text);
  // Every non-empty piece gives one value unless it was malformed.
  std::size_t pieces = nonEmptyPieces(text);
  FUZZ_CHECK(valueCount(parsed.fields) <= pieces);
  if (!parsed.malformed) FUZZ_CHECK(valueCount(parsed.fields) == pieces);
  // A ";" always lies in a piece of its own making, which it spoils.
  if (text.find(';') != std::string_view::npos) FUZZ_CHECK(parsed.malformed);
  for (const auto& [name, values] : parsed.fields) {
    FUZZ_CHECK(!values.empty());
    FUZZ_CHECK(relay::firstValue(parsed.fields, name) == values.front());
  }
  checkRoundTrip(parsed.fields);

  FuzzedDataProvider input(data, size);
  checkRoundTrip(formFrom(input));
  return 0;
}
