// Reading served files on Windows: UTF-16 paths and the W functions only.
#include <algorithm>
#include <atomic>

#include "file_reading.hpp"
#include "name_lookup_testing.hpp"
#include "win32_support.hpp"

namespace platform {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000;

HANDLE handle(const OpenedFile& file) { return reinterpret_cast<HANDLE>(file.native()); }

std::optional<FileTime> unixTime(FILETIME time) {
  std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  if (ticks == 0) return std::nullopt;  // the file system kept no time
  std::int64_t sinceEpoch = ticks - kUnixEpochInFileTime;
  std::int64_t seconds = sinceEpoch / 10000000, rest = sinceEpoch % 10000000;
  if (rest < 0) seconds -= 1, rest += 10000000;
  return FileTime{seconds, static_cast<std::uint32_t>(rest * 100)};
}

struct FindHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~FindHandle() {
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  }
};

// A link to a directory (a symbolic link or a junction) is listed as a link, as on POSIX.
bool isDirectoryEntry(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !win32::isLinkEntry(data);
}

bool isDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

using FinalPathLookup = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// What a file system without the lookup answers (the tests' stand-in).
DWORD WINAPI unsupportedFinalPath(HANDLE, LPWSTR, DWORD, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

std::atomic<FinalPathLookup> finalPathLookup{&GetFinalPathNameByHandleW};

// The path the file system resolved for an open entry: long names, each in the
// letter case it was created with, no trailing dots or spaces. The volume is named
// in the system's own form, which needs no drive letter.
std::optional<std::wstring> finalPath(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length = finalPathLookup.load(std::memory_order_relaxed)(h, path.data(), static_cast<DWORD>(path.size()),
                                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // too short: `length` counts the terminating zero
  }
  return std::nullopt;
}

std::optional<std::wstring> directoryFinalPath(const std::string& path) {
  std::optional<std::wstring> wide = win32::widen(path);
  if (!wide) return std::nullopt;
  win32::Handle directory(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!directory.valid()) return std::nullopt;
  std::optional<std::wstring> resolved = finalPath(directory.get());
  if (resolved && !resolved->empty() && resolved->back() == L'\\') resolved->pop_back();  // a volume's root
  return resolved;
}

}  // namespace

void OpenedFile::close() {
  if (!isOpen()) return;
  CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = kNone;
}

OpenResult openForReading(const std::string& path) {
  std::optional<std::wstring> wide = win32::widen(path);
  if (!wide || wide->find(L'\0') != std::wstring::npos) return {FsError::other, OpenedFile()};
  // Backup semantics lets the same call open a directory; sharing delete lets the
  // installer replace a file that is being sent.
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {fsErrorFromSystemCode(GetLastError()), OpenedFile()};
  return {FsError::none, OpenedFile(reinterpret_cast<std::intptr_t>(h))};
}

StatusResult fileStatus(const OpenedFile& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle(file), &info)) return {fsErrorFromSystemCode(GetLastError()), {}};
  FileStatus status;
  status.isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.isRegular = !status.isDirectory && GetFileType(handle(file)) == FILE_TYPE_DISK;
  if (status.isRegular) status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status.modified = unixTime(info.ftLastWriteTime);
  return {FsError::none, status};
}

// On a handle opened without FILE_FLAG_OVERLAPPED, an OVERLAPPED structure only
// names the offset: the call still returns when the read is complete.
std::int64_t readFileAt(OpenedFile& file, std::uint64_t offset, char* buffer, std::size_t size) {
  DWORD wanted = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(handle(file), buffer, wanted, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return got;
}

std::optional<std::vector<DirectoryEntry>> listDirectory(const std::string& path) {
  std::optional<std::wstring> wide = win32::widen(path);
  if (!wide) return std::nullopt;
  WIN32_FIND_DATAW data{};
  FindHandle find{FindFirstFileExW((*wide + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH)};
  std::vector<DirectoryEntry> entries;
  if (find.h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
    return std::nullopt;
  }
  do {
    if (isDotEntry(data.cFileName)) continue;
    entries.push_back({win32::narrow(data.cFileName), isDirectoryEntry(data)});
  } while (FindNextFileW(find.h, &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  return entries;
}

ResolvedName resolvedName(const OpenedFile& file, const std::string& root, std::string_view requested) {
  std::optional<std::wstring> resolved = finalPath(handle(file));
  std::optional<std::wstring> asked = win32::widen(requested);
  if (!resolved || !asked) return {};
  std::replace(asked->begin(), asked->end(), L'/', L'\\');
  // Mostly the system kept the spelling asked for, and the root need not be
  // opened. (A link on the way is then judged by the name asked for, as on POSIX.)
  if (asked->size() > 1 && resolved->ends_with(*asked)) return {true, true, std::string(requested)};
  std::optional<std::wstring> base = directoryFinalPath(root);
  if (!base) return {};
  if (*resolved == *base) return {true, true, "/"};
  if (!resolved->starts_with(*base) || (*resolved)[base->size()] != L'\\') return {true, false, {}};
  std::string below = win32::narrow(std::wstring_view(*resolved).substr(base->size()));
  std::replace(below.begin(), below.end(), '\\', '/');
  return {true, true, std::move(below)};
}

// The comparison the system makes between names, letter case folded by its own table.
bool sameEntryName(std::string_view a, std::string_view b) {
  std::optional<std::wstring> wideA = win32::widen(a), wideB = win32::widen(b);
  if (!wideA || !wideB) return a == b;
  return CompareStringOrdinal(wideA->data(), static_cast<int>(wideA->size()), wideB->data(),
                              static_cast<int>(wideB->size()), TRUE) == CSTR_EQUAL;
}

void testing::failNameLookups(bool fail) {
  finalPathLookup.store(fail ? &unsupportedFinalPath : &GetFinalPathNameByHandleW, std::memory_order_relaxed);
}

}  // namespace platform
