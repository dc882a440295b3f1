#pragma once
// Conditional request headers judged against a file's modification time. No
// reply of ours carries an entity tag, so a tag in a request never matches.
#include <cstdint>
#include <optional>
#include <string_view>

namespace files {

// The request headers that matter; an absent or empty header is nothing.
struct ConditionalHeaders {
  bool getOrHead = true;
  std::optional<std::string_view> ifMatch = {};
  std::optional<std::string_view> ifUnmodifiedSince = {};
  std::optional<std::string_view> ifNoneMatch = {};
  std::optional<std::string_view> ifModifiedSince = {};
  std::optional<std::string_view> ifRange = {};
  bool hasRange = false;
};

enum class Precondition { proceed, notModified, failed };

struct ConditionVerdict {
  Precondition outcome = Precondition::proceed;
  bool rangeApplies = false;  // the "Range" header stays in force
};

// `modified` is the modification time in whole seconds, nothing when the file
// has none (unset, or exactly the start of 1970).
ConditionVerdict judgeConditions(const ConditionalHeaders& headers, std::optional<std::int64_t> modified);

// Before a directory listing only "If-Modified-Since" counts: true for 304.
bool directoryNotModified(const ConditionalHeaders& headers, std::optional<std::int64_t> modified);

}  // namespace files
