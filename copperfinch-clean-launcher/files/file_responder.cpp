#include "file_responder.hpp"

#include "content_types.hpp"
#include "directory_listing.hpp"
#include "file_errors.hpp"
#include "file_sending.hpp"
#include "http_date.hpp"
#include "open_entry.hpp"
#include "platform/random.hpp"
#include "request_conditions.hpp"
#include "request_path.hpp"
#include "server/local_error.hpp"
#include "server/url_text.hpp"
#include "sniff.hpp"

namespace files {
namespace {

namespace asio = boost::asio;
namespace http = server::http;
using server::Exchange;
using server::Reply;

constexpr std::string_view kIndexPage = "index.html";

asio::awaitable<void> sendError(Exchange& exchange, Reply reply, FileError error) {
  makeFileError(reply, error);
  co_await server::sendReply(exchange, std::move(reply));
}

// The location is relative and percent-encoded, so that no name can reach the
// header as anything but a path.
asio::awaitable<void> sendRedirect(Exchange& exchange, Reply reply, std::string_view relative) {
  std::string location = server::percentEncodePath(relative);
  if (!exchange.rawQuery.empty()) location += "?" + exchange.rawQuery;
  reply.result(http::status::moved_permanently);
  reply.set(http::field::location, location);
  co_await server::sendReply(exchange, std::move(reply));
}

void setLastModified(Reply& reply, const platform::FileStatus& status) {
  if (hasModificationTime(status)) reply.set(http::field::last_modified, formatHttpDate(status.modified->seconds));
}

// The file's own name decides; a name without a known extension is sniffed from
// its first bytes (read by offset, so nothing needs rewinding afterwards).
std::string chooseContentType(platform::OpenedFile& file, std::string_view fileName) {
  if (std::string_view extension = extensionOf(fileName); !extension.empty()) {
    if (std::optional<std::string> type = lookupContentType(contentTypeTable(), extension)) return *type;
  }
  char first[kSniffLength];
  std::size_t filled = 0;
  while (filled < sizeof first) {
    std::int64_t got = platform::readFileAt(file, filled, first + filled, sizeof first - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return std::string(sniffContentType(std::string_view(first, filled)));
}

// The whole file, one range, several as multipart/byteranges, or a range error.
asio::awaitable<void> sendBody(Exchange& exchange, Reply reply, OpenedEntry& entry, const RangeRequest& ranges) {
  std::uint64_t size = entry.status.size;
  switch (ranges.kind) {
    case RangeRequest::whole:
      reply.set(http::field::accept_ranges, "bytes");
      co_return co_await sendFileContent(exchange, std::move(reply), entry.file, BodyPlan{200, 0, size});
    case RangeRequest::malformed:
      co_return co_await sendError(exchange, std::move(reply), kInvalidRange);
    case RangeRequest::noOverlap:
      reply.set(http::field::content_range, "bytes */" + std::to_string(size));
      co_return co_await sendError(exchange, std::move(reply), kNoOverlap);
    case RangeRequest::parts:
      break;
  }
  reply.set(http::field::accept_ranges, "bytes");
  if (ranges.ranges.size() == 1) {
    const ByteRange& only = ranges.ranges.front();
    reply.set(http::field::content_range, contentRange(only, size));
    co_return co_await sendFileContent(exchange, std::move(reply), entry.file, BodyPlan{206, only.first, only.length});
  }
  unsigned char random[30];
  if (!platform::randomBytes(random, sizeof random)) co_return co_await sendError(exchange, std::move(reply), kInternalError);
  std::string boundary = boundaryFromBytes(random);
  MultipartBody body = multipartBody(ranges.ranges, size, reply[http::field::content_type], boundary);
  reply.set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
  co_await sendMultipartContent(exchange, std::move(reply), entry.file, body);
}

asio::awaitable<void> serveContent(Exchange& exchange, Reply reply, OpenedEntry& entry, std::string_view fileName) {
  if (!entry.status.isRegular) co_return co_await sendError(exchange, std::move(reply), kInternalError);
  setLastModified(reply, entry.status);
  ConditionResult conditions = applyConditions(exchange.request(), reply, entry.status);
  if (conditions.answered) co_return co_await server::sendReply(exchange, std::move(reply));
  if (reply.find(http::field::content_type) == reply.end()) {
    reply.set(http::field::content_type, chooseContentType(entry.file, fileName));
  }
  RangeRequest ranges = requestedRanges(exchange.request(), conditions.rangeApplies, entry.status.size);
  co_await sendBody(exchange, std::move(reply), entry, ranges);
}

asio::awaitable<void> sendListing(Exchange& exchange, Reply reply, const OpenedEntry& directory) {
  if (answeredByDirectoryCondition(exchange.request(), reply, directory.status))
    co_return co_await server::sendReply(exchange, std::move(reply));
  setLastModified(reply, directory.status);
  std::optional<std::vector<platform::DirectoryEntry>> entries = platform::listDirectory(directory.path);
  if (!entries) {
    server::makeLocalError(reply, kListingFailed.status, kListingFailed.text);
  } else {
    reply.result(http::status::ok);
    reply.set(http::field::content_type, "text/html; charset=utf-8");
    reply.body() = directoryListingPage(std::move(*entries));
  }
  co_await server::sendReply(exchange, std::move(reply));
}

// A directory's "index.html" stands in for it; without one, the listing.
asio::awaitable<void> serveDirectory(Exchange& exchange, Reply reply, const std::string& root,
                                     std::vector<std::string> elements, const OpenedEntry& directory) {
  elements.emplace_back(kIndexPage);
  OpenedEntry index = openEntry(root, elements);
  if (index.error == platform::FsError::none && !index.status.isDirectory)
    co_return co_await serveContent(exchange, std::move(reply), index, kIndexPage);
  co_await sendListing(exchange, std::move(reply), directory);
}

}  // namespace

CanonicalForm canonicalForm(std::string_view urlPath, bool isDirectory) {
  bool trailingSlash = !urlPath.empty() && urlPath.back() == '/';
  if (isDirectory == trailingSlash) return {};
  std::string last = lastElement(urlPath);
  if (isDirectory) return {CanonicalForm::redirect, last + "/"};
  if (last == "." || last == "/") return {CanonicalForm::traverseError, {}};
  return {CanonicalForm::redirect, "../" + last};
}

asio::awaitable<void> respondWithFile(Exchange& exchange, Reply reply, std::string root, std::string name,
                                      ResponderMode mode) {
  bool mounted = mode == ResponderMode::mounted;
  if (mounted && name.ends_with("/index.html")) co_return co_await sendRedirect(exchange, std::move(reply), "./");
  std::optional<std::vector<std::string>> elements = fileElements(name);
  if (!elements) co_return co_await sendError(exchange, std::move(reply), kInternalError);
  OpenedEntry entry = openEntry(root, *elements);
  if (entry.error != platform::FsError::none)
    co_return co_await sendError(exchange, std::move(reply), errorForFsError(entry.error));
  CanonicalForm canonical = mounted ? canonicalForm(name, entry.status.isDirectory) : CanonicalForm{};
  if (canonical.kind == CanonicalForm::redirect)
    co_return co_await sendRedirect(exchange, std::move(reply), canonical.location);
  if (canonical.kind == CanonicalForm::traverseError)
    co_return co_await sendError(exchange, std::move(reply), kTraverseNonDirectory);
  // The single-file routes name files; a directory there has nothing to show.
  if (entry.status.isDirectory && !mounted) co_return co_await sendError(exchange, std::move(reply), kInternalError);
  if (entry.status.isDirectory) co_return co_await serveDirectory(exchange, std::move(reply), root, *elements, entry);
  std::string fileName = elements->empty() ? std::string() : elements->back();
  co_await serveContent(exchange, std::move(reply), entry, fileName);
}

}  // namespace files
