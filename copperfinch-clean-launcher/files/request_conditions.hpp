#pragma once
// Where conditional requests and byte ranges join the file responder: the
// "If-*" headers before a file's content type is chosen and before a directory
// listing, and the "Range" header once the type is known.
#include "byte_ranges.hpp"
#include "platform/file_reading.hpp"
#include "server/exchange.hpp"

namespace files {

using Request = server::http::request<server::http::empty_body>;

struct ConditionResult {
  bool answered = false;      // `reply` became a 304 or 412 that ends the request
  bool rangeApplies = false;  // a "Range" header stays in force
};

// Judges the conditional headers against the file's modification time. A 412
// keeps every header set so far; a 304 loses "Content-Type", "Content-Length"
// and "Content-Encoding". Neither has a body.
ConditionResult applyConditions(const Request& request, server::Reply& reply, const platform::FileStatus& status);

// Before a directory listing: true when `reply` has become a 304.
bool answeredByDirectoryCondition(const Request& request, server::Reply& reply,
                                  const platform::FileStatus& status);

// The ranges a request asks of a file of `size` bytes, or the whole file.
RangeRequest requestedRanges(const Request& request, bool rangeApplies, std::uint64_t size);

}  // namespace files
