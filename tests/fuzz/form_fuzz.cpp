// URL-encoded forms, as read from a body or a query string and as written for
// the account service: decoding what was encoded gives the same form back.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "http_text/percent.hpp"
#include "relay/form.hpp"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields fieldsOf(const relay::Form& form) {
  Fields fields;
  for (std::size_t i = 0; i < form.size(); ++i) fields.emplace_back(form[i].name, form[i].value);
  return fields;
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

// Names in byte order, and under one name the values in the order they came.
void checkOrder(const relay::Form& form) {
  for (std::size_t i = 1; i < form.size(); ++i) FUZZ_CHECK(form[i - 1].name <= form[i].name);
  for (std::size_t i = 0; i < form.size(); ++i)
    if (i == 0 || form[i - 1].name != form[i].name) FUZZ_CHECK(relay::firstValue(form, form[i].name) == form[i].value);
}

// Encoding then decoding is the identity, and the encoding is a fixed point.
void checkRoundTrip(const relay::Form& form) {
  std::string encoded = relay::encodeSorted(form);
  for (char c : encoded) FUZZ_CHECK(isEncodedByte(c));
  relay::ParsedForm back = relay::parseUrlEncoded(encoded);
  FUZZ_CHECK(!back.malformed);
  FUZZ_CHECK(fieldsOf(back.fields) == fieldsOf(form));
  FUZZ_CHECK(relay::encodeSorted(back.fields) == encoded);
  FUZZ_CHECK(nonEmptyPieces(encoded) == form.size());
}

// Fields of arbitrary bytes, each name with at least one value, in the order
// they are made.
Fields fieldsFrom(FuzzedDataProvider& input) {
  Fields fields;
  while (input.remaining_bytes() > 0) {
    std::string name = input.ConsumeRandomLengthString(32);
    do fields.emplace_back(name, input.ConsumeRandomLengthString(32));
    while (input.ConsumeBool());
  }
  return fields;
}

// The fields encoded in the order they were made, as a browser might send them.
std::string encodeInOrder(const Fields& fields) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += '&';
    http_text::appendFormEncoded(text, name);
    text += '=';
    http_text::appendFormEncoded(text, value);
  }
  return text;
}

// Parsing sorts the fields by name as a stable sort would: the values of one
// name keep their order.
void checkMadeFields(Fields fields) {
  relay::ParsedForm parsed = relay::parseUrlEncoded(encodeInOrder(fields));
  FUZZ_CHECK(!parsed.malformed);
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  FUZZ_CHECK(fieldsOf(parsed.fields) == fields);
  checkRoundTrip(parsed.fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzzText(data, size);
  relay::ParsedForm parsed = relay::parseUrlEncoded(text);
  // Every non-empty piece gives one value unless it was malformed.
  std::size_t pieces = nonEmptyPieces(text);
  FUZZ_CHECK(parsed.fields.size() <= pieces);
  if (!parsed.malformed) FUZZ_CHECK(parsed.fields.size() == pieces);
  // A ";" always lies in a piece of its own making, which it spoils.
  if (text.find(';') != std::string_view::npos) FUZZ_CHECK(parsed.malformed);
  checkOrder(parsed.fields);
  checkRoundTrip(parsed.fields);

  FuzzedDataProvider input(data, size);
  checkMadeFields(fieldsFrom(input));
  return 0;
}
