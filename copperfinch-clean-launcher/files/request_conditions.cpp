/*
 * Turns request headers and a file's status into plain values, has them judged, and writes the
 * verdict into the reply. For a file, applyConditions runs first: when it reports an answer the
 * reply is final, otherwise its rangeApplies is passed on to requestedRanges. A directory listing
 * takes the shorter path through answeredByDirectoryCondition, which can only end in a 304.
 */
#include "request_conditions.hpp"

#include "open_entry.hpp"
#include "preconditions.hpp"

namespace files {
namespace {

namespace http = server::http;

// Gives a view into the request's own storage, so the result is valid only while the request keeps
// that field.
std::optional<std::string_view> header(const Request& request, http::field name) {
  auto found = request.find(name);
  if (found == request.end() || found->value().empty()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

ConditionalHeaders conditionalHeaders(const Request& request) {
  ConditionalHeaders h;
  h.getOrHead = request.method() == http::verb::get || request.method() == http::verb::head;
  h.ifMatch = header(request, http::field::if_match);
  h.ifUnmodifiedSince = header(request, http::field::if_unmodified_since);
  h.ifNoneMatch = header(request, http::field::if_none_match);
  h.ifModifiedSince = header(request, http::field::if_modified_since);
  h.ifRange = header(request, http::field::if_range);
  h.hasRange = header(request, http::field::range).has_value();
  return h;
}

std::optional<std::int64_t> modifiedSeconds(const platform::FileStatus& status) {
  // Guards the dereference below, since a status may carry no time at all.
  if (!hasModificationTime(status)) return std::nullopt;
  return status.modified->seconds;
}

void makeNotModified(server::Reply& reply) {
  reply.result(http::status::not_modified);
  // These fields describe a body that a 304 does not send; whatever else was set earlier stays.
  reply.erase(http::field::content_type);
  reply.erase(http::field::content_length);
  reply.erase(http::field::content_encoding);
  reply.body().clear();
}

}  // namespace

ConditionResult applyConditions(const Request& request, server::Reply& reply, const platform::FileStatus& status) {
  ConditionVerdict verdict = judgeConditions(conditionalHeaders(request), modifiedSeconds(status));
  switch (verdict.outcome) {
    case Precondition::notModified:
      makeNotModified(reply);
      return {true, false};
    case Precondition::failed:
      reply.result(http::status::precondition_failed);
      reply.body().clear();
      return {true, false};
    case Precondition::proceed:
      break;
  }
  return {false, verdict.rangeApplies};
}

bool answeredByDirectoryCondition(const Request& request, server::Reply& reply,
                                  const platform::FileStatus& status) {
  if (!directoryNotModified(conditionalHeaders(request), modifiedSeconds(status))) return false;
  makeNotModified(reply);
  return true;
}

RangeRequest requestedRanges(const Request& request, bool rangeApplies, std::uint64_t size) {
  std::optional<std::string_view> range = header(request, http::field::range);
  // The default value means the whole file, so a "Range" header no longer in force is ignored
  // rather than refused.
  if (!rangeApplies || !range) return {};
  return readRangeHeader(*range, size);
}

}  // namespace files
