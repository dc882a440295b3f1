#pragma once
// The errors of the file responder: which status and text each failure gets.
#include <string_view>

#include "platform/fs_error.hpp"
#include "server/exchange.hpp"
#include "server/local_error.hpp"

namespace files {

using FileError = server::LocalError;

inline constexpr FileError kNotFound{404, "404 page not found"};
inline constexpr FileError kForbidden{403, "403 Forbidden"};
inline constexpr FileError kInternalError{500, "500 Internal Server Error"};
inline constexpr FileError kTraverseNonDirectory{500, "http: attempting to traverse a non-directory"};
inline constexpr FileError kInvalidRange{416, "invalid range"};
inline constexpr FileError kNoOverlap{416, "invalid range: failed to overlap"};
inline constexpr FileError kUriTooLong{414, "414 URI Too Long"};
// The one error sent without the header rule of makeFileError.
inline constexpr FileError kListingFailed{500, "Error reading directory"};

// The one place where a file-system failure becomes an HTTP status: a missing
// entry 404, denied access 403, anything else 500.
FileError errorForFsError(platform::FsError error);

// Turns the reply into the error: "Cache-Control", "Content-Encoding", "Etag" and
// "Last-Modified" set so far go (a "no-store" or a date never describes an
// error), then the local error response.
void makeFileError(server::Reply& reply, const FileError& error);

}  // namespace files
