#include "tree_removal.hpp"

#include <algorithm>

#include "paths.hpp"
#include "platform/file_system.hpp"
#include "platform/removal.hpp"

namespace uninstall {
namespace {

using platform::FsError;

bool isGone(FsError error) { return error == FsError::none || error == FsError::notFound; }

FsError firstFailure(FsError first, FsError next) { return first != FsError::none ? first : next; }

FsError removeContents(const std::string& directory) {
  SortedNames listing = sortedEntryNames(directory);
  FsError result = listing.opened ? FsError::none : FsError::other;
  char separator = platform::pathSeparator();
  for (const std::string& name : listing.names)
    result = firstFailure(result, removeTree(paths::join({directory, name}, separator)));
  return result;
}

}  // namespace

FsError removeTree(const std::string& path) {
  // A file or a link goes here, whatever a link points to; so does an empty directory.
  FsError asFile = platform::deleteFile(path);
  if (isGone(asFile) || isGone(platform::removeEmptyDirectory(path))) return FsError::none;
  if (!platform::isDirectoryItself(path)) return asFile;
  FsError result = removeContents(path);
  FsError itself = platform::removeEmptyDirectory(path);
  return firstFailure(result, isGone(itself) ? FsError::none : itself);
}

SortedNames sortedEntryNames(const std::string& directory) {
  platform::EntryNames listing = platform::listEntryNames(directory);
  // std::string compares as unsigned bytes, which is the order wanted.
  std::sort(listing.names.begin(), listing.names.end());
  return {listing.opened, std::move(listing.names)};
}

}  // namespace uninstall
