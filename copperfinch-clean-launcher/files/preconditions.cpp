#include "preconditions.hpp"

#include "http_text/tokens.hpp"

#include "http_text/http_date.hpp"

namespace files {
namespace {

// Length of the entity tag at the front of `s` ("..." or W/"..."), 0 when malformed.
size_t entityTagLength(std::string_view s) {
  size_t start = s.substr(0, 2) == "W/" ? 2 : 0;
  if (s.size() <= start || s[start] != '"') return 0;
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c != 0x21 && (c < 0x23 || c == 0x7F) && c < 0x80) return 0;
  }
  return 0;
}

// True when the list holds "*" before its first malformed element.
bool listHoldsStar(std::string_view list) {
  for (;;) {
    list = http_text::trimBlanks(list);
    if (list.empty()) return false;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list[0] == '*') return true;
    size_t length = entityTagLength(list);
    if (length == 0) return false;
    list.remove_prefix(length);
  }
}

// Both dates known and the file not modified after the request's date.
bool notModifiedSince(std::optional<std::string_view> header, std::optional<std::int64_t> modified) {
  if (!header || !modified) return false;
  std::optional<std::int64_t> date = http_text::parseHttpDate(*header);
  return date && *modified <= *date;
}

bool modifiedAfter(std::optional<std::string_view> header, std::optional<std::int64_t> modified) {
  if (!header || !modified) return false;
  std::optional<std::int64_t> date = http_text::parseHttpDate(*header);
  return date && *modified > *date;
}

bool rangeStaysInForce(const ConditionalHeaders& h, std::optional<std::int64_t> modified) {
  if (!h.hasRange) return false;
  if (!h.getOrHead || !h.ifRange) return true;
  if (entityTagLength(http_text::trimBlanks(*h.ifRange)) > 0 || !modified) return false;
  std::optional<std::int64_t> date = http_text::parseHttpDate(*h.ifRange);
  return date && *date == *modified;
}

}  // namespace

ConditionVerdict judgeConditions(const ConditionalHeaders& h, std::optional<std::int64_t> modified) {
  if (h.ifMatch ? !listHoldsStar(*h.ifMatch) : modifiedAfter(h.ifUnmodifiedSince, modified))
    return {Precondition::failed, false};
  if (h.ifNoneMatch) {
    if (listHoldsStar(*h.ifNoneMatch))
      return {h.getOrHead ? Precondition::notModified : Precondition::failed, false};
  } else if (h.getOrHead && notModifiedSince(h.ifModifiedSince, modified)) {
    return {Precondition::notModified, false};
  }
  return {Precondition::proceed, rangeStaysInForce(h, modified)};
}

bool directoryNotModified(const ConditionalHeaders& h, std::optional<std::int64_t> modified) {
  return h.getOrHead && notModifiedSince(h.ifModifiedSince, modified);
}

}  // namespace files
