#include "open_entry.hpp"

#include "http_text/ascii_case.hpp"
#include "platform/file_system.hpp"
#include "request_path.hpp"

namespace files {
namespace {

// Walks the path from the root down: a plain file on the way means the rest
// cannot exist. An error on the way leaves the original failure standing.
bool passesThroughFile(const std::string& root, const std::vector<std::string>& elements) {
  std::vector<std::string> prefix;
  for (const std::string& element : elements) {
    platform::PathStatus status = platform::pathStatus(fileSystemPath(root, prefix, platform::pathSeparator()));
    if (status.error != platform::FsError::none) return false;
    if (!status.isDirectory) return true;
    prefix.push_back(element);
  }
  return false;
}

// Takes the next element of a path of the form "/a/b", without the trailing dots
// and spaces Windows drops from a name.
std::string_view takeWindowsElement(std::string_view& path) {
  path.remove_prefix(path.starts_with('/') ? 1 : 0);
  std::string_view element = path.substr(0, path.find('/'));
  path.remove_prefix(element.size());
  while (!element.empty() && (element.back() == '.' || element.back() == ' ')) element.remove_suffix(1);
  return element;
}

}  // namespace

bool lexicallySameEntry(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    if (a.empty() || b.empty()) return false;
    if (!http_text::equalsIgnoringCase(takeWindowsElement(a), takeWindowsElement(b))) return false;
  }
  return true;
}

namespace {

platform::OpenResult openAtHand(const platform::QuickRoot& root, const std::vector<std::string>& elements,
                                OpenedEntry& entry) {
  std::string relative = fileSystemPath("", elements, '/');
  if (!relative.empty()) relative.erase(0, 1);
  platform::QuickOpen quick = platform::openAtHand(root, relative);
  entry.wouldWait = quick.wouldWait;
  return std::move(quick.opened);
}

}  // namespace

OpenedEntry openEntry(const std::string& root, const std::vector<std::string>& elements,
                      const platform::QuickRoot* atHand) {
  OpenedEntry entry;
  entry.path = fileSystemPath(root, elements, platform::pathSeparator());
  platform::OpenResult opened = atHand ? openAtHand(*atHand, elements, entry) : platform::openForReading(entry.path);
  if (entry.wouldWait) return entry;
  if (opened.error != platform::FsError::none) {
    bool other = opened.error == platform::FsError::other;
    entry.error = other && passesThroughFile(root, elements) ? platform::FsError::notFound : opened.error;
    return entry;
  }
  platform::StatusResult status = platform::fileStatus(opened.file);
  entry.error = status.error;
  entry.status = status.status;
  if (status.error == platform::FsError::none) entry.file = std::move(opened.file);
  return entry;
}

platform::FsError routeFileError(const OpenedEntry& entry, const std::string& root,
                                 const std::vector<std::string>& elements, std::span<const std::string> routePaths) {
  if (routePaths.empty()) return platform::FsError::none;
  std::string requested = elements.empty() ? "/" : fileSystemPath("", elements, '/');
  platform::ResolvedName name = platform::resolvedName(entry.file, root, requested);
  if (name.known && !name.belowRoot) return platform::FsError::none;
  for (const std::string& path : routePaths) {
    bool same = name.known ? platform::sameEntryName(name.path, path) : lexicallySameEntry(requested, path);
    if (same) return platform::FsError::notFound;
  }
  return platform::FsError::none;
}

bool hasModificationTime(const platform::FileStatus& status) {
  return status.modified && (status.modified->seconds != 0 || status.modified->nanoseconds != 0);
}

}  // namespace files
