#pragma once
// Where conditional requests and byte ranges join the file responder. As built
// here, every request goes on and every file is sent whole with status 200;
// the handling of "If-*" and "Range" headers replaces these three functions.
#include "file_sending.hpp"
#include "platform/file_reading.hpp"
#include "server/exchange.hpp"

namespace files {

using Request = server::http::request<server::http::empty_body>;

// Before a file's content type is chosen: true when the conditional headers
// have turned `reply` into the whole answer (304 or 412), which then ends the
// request.
bool answeredByConditions(const Request& request, server::Reply& reply, const platform::FileStatus& status);

// Before a directory listing: true when `reply` has become a 304.
bool answeredByDirectoryCondition(const Request& request, server::Reply& reply,
                                  const platform::FileStatus& status);

// Which bytes of a file of `size` bytes the reply carries.
BodyPlan planBody(const Request& request, std::uint64_t size);

}  // namespace files
