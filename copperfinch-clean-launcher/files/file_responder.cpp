#include "file_responder.hpp"

#include "content_type_table.hpp"
#include "directory_listing.hpp"
#include "file_errors.hpp"
#include "http_text/http_date.hpp"
#include "open_entry.hpp"
#include "platform/random.hpp"
#include "request_conditions.hpp"
#include "request_path.hpp"
#include "server/local_error.hpp"
#include "server/url_text.hpp"
#include "http_text/sniff.hpp"

namespace files {
namespace {

namespace http = server::http;
using server::Reply;

// What the responder looks at of a request, and whether it answers at hand.
struct Asked {
  const server::Request& request;
  std::string_view rawQuery;
  const platform::QuickRoot* atHand = nullptr;  // set: nothing may wait for a drive
};

constexpr std::string_view kIndexPage = "index.html";

// How a request is answered, settled before anything is sent.
struct FileAnswer {
  enum Kind {
    complete,   // `reply` holds its whole body
    content,    // `reply`'s headers, then `pieces` with the open file's bytes
    wouldWait,  // at hand, a call that may wait was needed
  } kind = complete;
  server::Reply reply;
  OpenedEntry entry = {};
  std::vector<server::Piece> pieces = {};
};

void answerError(FileAnswer& answer, FileError error) {
  answer.kind = FileAnswer::complete;
  makeFileError(answer.reply, error);
}

// The location is relative and percent-encoded, so that no name can reach the
// header as anything but a path.
void answerRedirect(const Asked& asked, FileAnswer& answer, std::string_view relative) {
  std::optional<std::string> location = server::redirectLocation(relative, asked.rawQuery);
  if (!location) return answerError(answer, kUriTooLong);
  answer.reply.result(http::status::moved_permanently);
  answer.reply.set(http::field::location, *location);
}

void setLastModified(Reply& reply, const platform::FileStatus& status) {
  if (!hasModificationTime(status)) return;
  reply.set(http::field::last_modified, http_text::formatHttpDate(status.modified->seconds));
}

// The file's own name decides; a name without a known extension is sniffed from
// its first bytes (read by offset, so nothing needs rewinding afterwards).
// Nothing when, at hand, those bytes are not in memory.
std::optional<std::string_view> chooseContentType(const Asked& asked, platform::OpenedFile& file,
                                                  std::string_view fileName) {
  if (std::string_view extension = extensionOf(fileName); !extension.empty()) {
    if (std::optional<std::string_view> type = lookupContentType(contentTypeTable(), extension)) return *type;
  }
  char first[http_text::kSniffLength];
  std::size_t filled = 0;
  while (filled < sizeof first) {
    char* into = first + filled;
    std::optional<std::int64_t> got = platform::readFileBytes(file, filled, into, sizeof first - filled, asked.atHand);
    if (!got) return std::nullopt;
    if (*got <= 0) break;
    filled += static_cast<std::size_t>(*got);
  }
  return http_text::sniffContentType(std::string_view(first, filled));
}

// The whole file, one range, several as multipart/byteranges, or a range error.
void answerBody(FileAnswer& answer, const RangeRequest& ranges) {
  Reply& reply = answer.reply;
  std::uint64_t size = answer.entry.status.size;
  switch (ranges.kind) {
    case RangeRequest::whole:
      reply.set(http::field::accept_ranges, "bytes");
      reply.result(http::status::ok);
      answer.kind = FileAnswer::content;
      answer.pieces = {{"", 0, size}};
      return;
    case RangeRequest::malformed:
      return answerError(answer, kInvalidRange);
    case RangeRequest::noOverlap:
      reply.set(http::field::content_range, "bytes */" + std::to_string(size));
      return answerError(answer, kNoOverlap);
    case RangeRequest::parts:
      break;
  }
  reply.set(http::field::accept_ranges, "bytes");
  if (ranges.ranges.size() == 1) {
    const ByteRange& only = ranges.ranges.front();
    reply.set(http::field::content_range, contentRange(only, size));
    reply.result(http::status::partial_content);
    answer.kind = FileAnswer::content;
    answer.pieces = {{"", only.first, only.length}};
    return;
  }
  unsigned char random[30];
  if (!platform::randomBytes(random, sizeof random)) return answerError(answer, kInternalError);
  std::string boundary = boundaryFromBytes(random);
  MultipartBody parts = multipartBody(ranges.ranges, size, reply[http::field::content_type], boundary);
  reply.set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
  reply.result(http::status::partial_content);
  answer.kind = FileAnswer::content;
  answer.pieces.reserve(parts.pieces.size() + 1);
  for (MultipartPiece& part : parts.pieces)
    answer.pieces.push_back({std::move(part.head), part.range.first, part.range.length});
  answer.pieces.push_back({std::move(parts.tail), 0, 0});
}

void answerContent(const Asked& asked, FileAnswer& answer, std::string_view fileName) {
  OpenedEntry& entry = answer.entry;
  if (!entry.status.isRegular) return answerError(answer, kInternalError);
  setLastModified(answer.reply, entry.status);
  ConditionResult conditions = applyConditions(asked.request, answer.reply, entry.status);
  if (conditions.answered) return;
  if (answer.reply.find(http::field::content_type) == answer.reply.end()) {
    std::optional<std::string_view> type = chooseContentType(asked, entry.file, fileName);
    if (!type) return void(answer.kind = FileAnswer::wouldWait);
    answer.reply.set(http::field::content_type, *type);
  }
  answerBody(answer, requestedRanges(asked.request, conditions.rangeApplies, entry.status.size));
}

// A listing reads the whole folder, which no system promises to have at hand.
void answerListing(const Asked& asked, FileAnswer& answer, const OpenedEntry& directory) {
  Reply& reply = answer.reply;
  if (asked.atHand) return void(answer.kind = FileAnswer::wouldWait);
  if (answeredByDirectoryCondition(asked.request, reply, directory.status)) return;
  setLastModified(reply, directory.status);
  std::optional<std::vector<platform::DirectoryEntry>> entries = platform::listDirectory(directory.path);
  if (!entries) return server::makeLocalError(reply, kListingFailed);
  reply.result(http::status::ok);
  reply.set(http::field::content_type, "text/html; charset=utf-8");
  reply.body() = directoryListingPage(std::move(*entries));
}

// Where the static route answers from: the web root, and the paths of the other
// routes, whose files it never serves.
struct Mount {
  const std::string& root;
  std::span<const std::string> routePaths;
};

// A directory's "index.html" stands in for it; without one, the listing. An index
// at another route's path (were there one) counts as missing.
void answerDirectory(const Asked& asked, FileAnswer& answer, const Mount& mount,
                     std::vector<std::string> elements) {
  elements.emplace_back(kIndexPage);
  OpenedEntry index = openEntry(mount.root, elements, asked.atHand);
  if (index.wouldWait) return void(answer.kind = FileAnswer::wouldWait);
  if (index.error == platform::FsError::none && !index.status.isDirectory &&
      routeFileError(index, mount.root, elements, mount.routePaths) == platform::FsError::none) {
    answer.entry = std::move(index);
    return answerContent(asked, answer, kIndexPage);
  }
  answerListing(asked, answer, answer.entry);
}

void answerFile(const Asked& asked, FileAnswer& answer, const Mount& mount, std::string_view name,
                ResponderMode mode) {
  bool mounted = mode == ResponderMode::mounted;
  if (mounted && name.ends_with("/index.html")) return answerRedirect(asked, answer, "./");
  std::optional<std::vector<std::string>> elements = fileElements(name);
  if (!elements) return answerError(answer, kInternalError);
  answer.entry = openEntry(mount.root, *elements, asked.atHand);
  const OpenedEntry& entry = answer.entry;
  if (entry.wouldWait) return void(answer.kind = FileAnswer::wouldWait);
  if (entry.error != platform::FsError::none) return answerError(answer, errorForFsError(entry.error));
  CanonicalForm canonical = mounted ? canonicalForm(name, entry.status.isDirectory) : CanonicalForm{};
  if (canonical.kind == CanonicalForm::redirect) return answerRedirect(asked, answer, canonical.location);
  if (canonical.kind == CanonicalForm::traverseError) return answerError(answer, kTraverseNonDirectory);
  // The single-file routes name files; a directory there has nothing to show.
  if (entry.status.isDirectory && !mounted) return answerError(answer, kInternalError);
  if (entry.status.isDirectory) return answerDirectory(asked, answer, mount, std::move(*elements));
  if (mounted) {
    platform::FsError routeFile = routeFileError(entry, mount.root, *elements, mount.routePaths);
    if (routeFile != platform::FsError::none) return answerError(answer, errorForFsError(routeFile));
  }
  answerContent(asked, answer, elements->empty() ? std::string_view() : std::string_view(elements->back()));
}

std::optional<server::Answer> answerFrom(const Asked& asked, Reply reply, const std::string& root,
                                        std::string_view name, ResponderMode mode,
                                        std::span<const std::string> routePaths) {
  FileAnswer answer{.reply = std::move(reply)};
  answerFile(asked, answer, Mount{root, routePaths}, name, mode);
  if (answer.kind == FileAnswer::wouldWait) return std::nullopt;
  server::Answer out{std::move(answer.reply)};
  if (answer.kind == FileAnswer::content) {
    out.file = std::move(answer.entry.file);
    out.pieces = std::move(answer.pieces);
  }
  return out;
}

}  // namespace

WebRoot openWebRoot(std::string path) {
  platform::QuickRoot atHand = platform::openQuickRoot(path);
  return {std::move(path), std::move(atHand)};
}

CanonicalForm canonicalForm(std::string_view urlPath, bool isDirectory) {
  bool trailingSlash = !urlPath.empty() && urlPath.back() == '/';
  if (isDirectory == trailingSlash) return {};
  std::string last = lastElement(urlPath);
  if (isDirectory) return {CanonicalForm::redirect, last + "/"};
  if (last == "." || last == "/") return {CanonicalForm::traverseError, {}};
  return {CanonicalForm::redirect, "../" + last};
}

std::optional<server::Answer> respondAtHand(const server::Request& request, std::string_view rawQuery,
                                           Reply reply, const WebRoot& root, std::string_view name,
                                           ResponderMode mode, std::span<const std::string> routePaths) {
  if (!root.atHand.usable()) return std::nullopt;
  return answerFrom(Asked{request, rawQuery, &root.atHand}, std::move(reply), root.path, name, mode, routePaths);
}

server::Answer respondWithFile(const server::Request& request, std::string_view rawQuery, Reply reply,
                               const std::string& root, std::string_view name, ResponderMode mode,
                               std::span<const std::string> routePaths) {
  return *answerFrom(Asked{request, rawQuery}, std::move(reply), root, name, mode, routePaths);
}

}  // namespace files
