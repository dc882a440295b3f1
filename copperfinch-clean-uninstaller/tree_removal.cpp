#include "tree_removal.hpp"

#include <algorithm>
#include <optional>

#include "platform/removal.hpp"

namespace uninstall {
namespace {

using platform::FsError;
using platform::OpenedDirectory;

bool isGone(FsError error) { return error == FsError::none || error == FsError::notFound; }

FsError firstFailure(FsError first, FsError next) { return first != FsError::none ? first : next; }

FsError failureOf(FsError removal) { return isGone(removal) ? FsError::none : removal; }

SortedNames sorted(platform::EntryNames listing) {
  // std::string compares as unsigned bytes, which is the order wanted.
  std::sort(listing.names.begin(), listing.names.end());
  return {listing.opened, std::move(listing.names)};
}

// The top of a removal, named by its path.
struct AtPath {
  const std::string& path;
  FsError deleteFile() const { return platform::deleteFile(path); }
  FsError removeEmptyDirectory() const { return platform::removeEmptyDirectory(path); }
  OpenedDirectory open() const { return platform::openDirectoryItself(path); }
};

// Anything below the top, named relative to the directory it lies in, so that no
// path ever has to hold the whole depth.
struct InDirectory {
  const OpenedDirectory& parent;
  const std::string& name;
  FsError deleteFile() const { return platform::deleteFile(parent, name); }
  FsError removeEmptyDirectory() const { return platform::removeEmptyDirectory(parent, name); }
  OpenedDirectory open() const { return platform::openDirectoryItself(parent, name); }
};

template <typename Entry>
FsError removeEntryTree(const Entry& entry);

// Nothing when `directory` is not open: not a directory itself (a link, a mount
// point, a file), or one that cannot be read.
std::optional<FsError> removeContents(const OpenedDirectory& directory) {
  if (!directory.isOpen()) return std::nullopt;
  SortedNames listing = sorted(platform::listEntryNames(directory));
  FsError result = listing.opened ? FsError::none : FsError::other;
  for (const std::string& name : listing.names)
    result = firstFailure(result, removeEntryTree(InDirectory{directory, name}));
  return result;
}

template <typename Entry>
FsError removeEntryTree(const Entry& entry) {
  // A file or a link goes here, whatever a link points to; so does an empty directory.
  FsError asFile = entry.deleteFile();
  if (isGone(asFile) || isGone(entry.removeEmptyDirectory())) return FsError::none;
  // The directory is closed again before it is removed itself.
  std::optional<FsError> contents = removeContents(entry.open());
  if (!contents) return asFile;
  return firstFailure(*contents, failureOf(entry.removeEmptyDirectory()));
}

}  // namespace

FsError removeTree(const std::string& path) { return removeEntryTree(AtPath{path}); }

SortedNames sortedEntryNames(const std::string& directory) {
  return sorted(platform::listEntryNames(platform::openDirectoryItself(directory)));
}

}  // namespace uninstall
