// GetLastError() codes, and paths on which Windows gives them.
#include <windows.h>

#include <fstream>
#include <string>

#include "fs_error_cases.hpp"

namespace fs_error_cases {

using platform::FsError;

// Three different codes count as notFound, but only ERROR_ACCESS_DENIED as accessDenied.
// ERROR_SUCCESS is expected to give other, not none.
std::vector<CodeCase> codeCases() {
  return {
      {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND, FsError::notFound},
      {"ERROR_PATH_NOT_FOUND", ERROR_PATH_NOT_FOUND, FsError::notFound},
      {"ERROR_BAD_NETPATH", ERROR_BAD_NETPATH, FsError::notFound},
      {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED, FsError::accessDenied},
      {"ERROR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION, FsError::other},
      {"ERROR_INVALID_NAME", ERROR_INVALID_NAME, FsError::other},
      {"ERROR_LOCK_VIOLATION", ERROR_LOCK_VIOLATION, FsError::other},
      {"ERROR_DIRECTORY", ERROR_DIRECTORY, FsError::other},
      {"ERROR_WRITE_PROTECT", ERROR_WRITE_PROTECT, FsError::other},
      {"no code at all", ERROR_SUCCESS, FsError::other},
  };
}

namespace {

// Open for reading, sharing nothing, as long as the returned holder lives.
std::shared_ptr<void> holdWithoutSharing(const std::filesystem::path& path) {
  // The share mode of 0 makes later opens for reading or deleting fail with
  // ERROR_SHARING_VIOLATION while this handle is open.
  HANDLE held = CreateFileW(path.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // INVALID_HANDLE_VALUE is not null, so it has to be turned into an empty pointer for the
  // caller's check to work.
  if (held == INVALID_HANDLE_VALUE) return nullptr;
  return std::shared_ptr<void>(held, [](void* h) { CloseHandle(h); });
}

}  // namespace

std::vector<FailingPath> failingPaths(const std::filesystem::path& directory) {
  // The temporary stream closes at the end of this statement; a file still open for writing could
  // not be opened without sharing below.
  std::ofstream(directory / "held.txt") << "held";
  std::shared_ptr<void> holder = holdWithoutSharing(directory / "held.txt");
  // An empty list makes the test's ASSERT_FALSE on it fail, so a hold that did not succeed cannot
  // pass unnoticed.
  if (!holder) return {};
  // The held case carries a copy of the holder, which keeps the file locked after this function
  // returns, until the caller's list is gone.
  std::string base = directory.string();
  return {
      {"missing", base + "\\missing.txt", FsError::notFound},
      {"missing directory on the way", base + "\\missing\\x.txt", FsError::notFound},
      {"wildcard in the name", base + "\\wild*card.txt", FsError::other},
      {"held open without sharing", base + "\\held.txt", FsError::other, true, holder},
  };
}

}  // namespace fs_error_cases
