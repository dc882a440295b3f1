#include "byte_ranges.hpp"

#include "http_text/tokens.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace files {
namespace {

// A decimal integer of 0 or more, a leading "+" allowed; nothing otherwise or on overflow.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > INT64_MAX) return std::nullopt;
  return value;
}

enum class Element { range, dropped, malformed };

Element readElement(std::string_view text, std::uint64_t size, ByteRange& out) {
  size_t dash = text.find('-');
  if (dash == std::string_view::npos) return Element::malformed;
  std::string_view first = http_text::trimBlanks(text.substr(0, dash));
  std::string_view last = http_text::trimBlanks(text.substr(dash + 1));
  if (first.empty()) {
    if (last.empty() || last[0] == '-') return Element::malformed;
    std::optional<std::uint64_t> suffix = number(last);
    if (!suffix) return Element::malformed;
    out.first = size - std::min(*suffix, size);
  } else {
    std::optional<std::uint64_t> start = number(first);
    if (!start) return Element::malformed;
    out.first = *start;
    if (!last.empty()) {
      std::optional<std::uint64_t> end = number(last);
      if (!end || *end < *start) return Element::malformed;
      out.length = std::min(*end, size == 0 ? 0 : size - 1) - out.first + 1;
    }
  }
  // A range that starts at or beyond the end (a zero suffix included) has nothing to send.
  if (out.first >= size) return Element::dropped;
  if (last.empty() || first.empty()) out.length = size - out.first;
  return Element::range;
}

}  // namespace

RangeRequest readRangeHeader(std::string_view value, std::uint64_t size) {
  RangeRequest request;
  constexpr std::string_view kUnit = "bytes=";
  if (value.substr(0, kUnit.size()) != kUnit) return {RangeRequest::malformed, {}};
  std::string_view list = value.substr(kUnit.size());
  bool dropped = false;
  std::uint64_t total = 0;
  for (;;) {
    size_t comma = list.find(',');
    std::string_view element = http_text::trimBlanks(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (!element.empty()) {
      ByteRange range;
      switch (readElement(element, size, range)) {
        case Element::malformed:
          return {RangeRequest::malformed, {}};
        case Element::dropped:
          dropped = true;
          break;
        case Element::range:
          total = std::min(total + range.length, size + 1);  // saturates: only "more than size" matters
          request.ranges.push_back(range);
          break;
      }
    }
    if (comma == std::string_view::npos) break;
  }
  if (request.ranges.empty()) {
    if (dropped && size > 0) return {RangeRequest::noOverlap, {}};
    return {};
  }
  if (total > size) return {};
  request.kind = RangeRequest::parts;
  return request;
}

std::string contentRange(const ByteRange& range, std::uint64_t size) {
  // Built in place: each range of every multipart reply passes here.
  std::string text;
  text.reserve(6 + 3 * 20 + 2);
  text += "bytes ";
  http_text::appendDecimal(text, range.first);
  text += '-';
  http_text::appendDecimal(text, range.first + range.length - 1);
  text += '/';
  http_text::appendDecimal(text, size);
  return text;
}

MultipartBody multipartBody(const std::vector<ByteRange>& ranges, std::uint64_t size,
                            std::string_view contentType, std::string_view boundary) {
  MultipartBody body;
  for (const ByteRange& range : ranges) {
    std::string head = body.pieces.empty() ? "" : "\r\n";
    head += "--";
    head += boundary;
    head += "\r\nContent-Range: " + contentRange(range, size) + "\r\nContent-Type: ";
    head += contentType;
    head += "\r\n\r\n";
    body.length += head.size() + range.length;
    body.pieces.push_back({std::move(head), range});
  }
  body.tail = "\r\n--" + std::string(boundary) + "--\r\n";
  body.length += body.tail.size();
  return body;
}

std::string boundaryFromBytes(const unsigned char (&random)[30]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  for (unsigned char byte : random) {
    boundary += kHex[byte >> 4];
    boundary += kHex[byte & 0x0F];
  }
  return boundary;
}

}  // namespace files
