#include "file_errors.hpp"

namespace files {

FileError errorForFsError(platform::FsError error) {
  switch (error) {
    case platform::FsError::notFound:
      return kNotFound;
    case platform::FsError::accessDenied:
      return kForbidden;
    default:
      return kInternalError;
  }
}

void makeFileError(server::Reply& reply, const FileError& error) {
  reply.erase(server::http::field::cache_control);
  reply.erase(server::http::field::content_encoding);
  reply.erase(server::http::field::etag);
  reply.erase(server::http::field::last_modified);
  server::makeLocalError(reply, error);
}

}  // namespace files
