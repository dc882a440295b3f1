// The file system on Windows: UTF-16 paths and the W functions only.
#include <cstdint>

#include "file_system.hpp"
#include "random.hpp"
#include "win32_support.hpp"

#include "../paths.hpp"

namespace platform {
namespace {

using win32::Handle;

std::wstring widePath(const std::string& path) { return win32::widen(path).value_or(std::wstring()); }

}  // namespace

char pathSeparator() { return '\\'; }

PathStatus pathStatus(const std::string& path) {
  // Opening the path (not just reading its attributes) follows links to their target.
  Handle file(CreateFileW(widePath(path).c_str(), 0,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return {fsErrorFromSystemCode(GetLastError()), false};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return {fsErrorFromSystemCode(GetLastError()), false};
  return {FsError::none, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

bool createDirectories(const std::string& path) {
  std::string clean = paths::normalise(path, '\\');
  for (size_t i = 1; i <= clean.size(); ++i) {
    if (i == clean.size() || clean[i] == '\\') CreateDirectoryW(widePath(clean.substr(0, i)).c_str(), nullptr);
  }
  return pathStatus(clean).isDirectory;
}

namespace {

std::optional<BY_HANDLE_FILE_INFORMATION> fileInformation(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return info;
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Up to `limit` bytes and one: reading one more than fits tells a longer file.
std::optional<std::string> readUpTo(HANDLE file, std::size_t limit) {
  std::string content(limit + 1, '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    DWORD n = 0;
    if (!ReadFile(file, content.data() + got, static_cast<DWORD>(content.size() - got), &n, nullptr))
      return std::nullopt;
    if (n == 0) break;
    got += n;
  }
  content.resize(got);
  return content;
}

bool writeAll(HANDLE file, std::string_view bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

std::wstring temporaryName(const std::wstring& path) {
  unsigned char random[8];
  if (!randomBytes(random, sizeof random)) return path + L".new-" + std::to_wstring(GetCurrentProcessId());
  std::wstring name = path + L".new-";
  for (unsigned char byte : random) {
    name += L"0123456789abcdef"[byte >> 4];
    name += L"0123456789abcdef"[byte & 15];
  }
  return name;
}

// CREATE_NEW makes a new file or fails; one it made but could not fill is removed.
bool writeNewFile(const std::wstring& path, std::string_view bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  bool written = writeAll(file.get(), bytes);
  file.reset();
  if (!written) DeleteFileW(path.c_str());
  return written;
}

// Refused, for one, while another process has the old file open.
bool replaceWith(const std::wstring& temporary, const std::wstring& path) {
  using MoveFileExFn = BOOL WINAPI(LPCWSTR, LPCWSTR, DWORD);
  auto* move = win32::systemFunction<MoveFileExFn>(L"kernel32.dll", "MoveFileExW");
  return move != nullptr && move(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool writeInPlace(const std::wstring& path, std::string_view bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.valid() && writeAll(file.get(), bytes);
}

}  // namespace

SmallFile readSmallFile(const std::string& path, std::size_t limit) {
  Handle file(CreateFileW(widePath(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return {};
  std::optional<BY_HANDLE_FILE_INFORMATION> info = fileInformation(file.get());
  if (!info) return {true, false, {}, {}};
  FileIdentity identity = identityOf(*info);
  LARGE_INTEGER size{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      !GetFileSizeEx(file.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > limit)
    return {true, false, {}, identity};
  std::optional<std::string> content = readUpTo(file.get(), limit);
  if (!content || content->size() > limit) return {true, false, {}, identity};
  return {true, true, std::move(*content), identity};
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
  std::wstring target = widePath(path);
  if (target.empty()) return false;  // never a name relative to the current directory
  std::wstring temporary = temporaryName(target);
  if (writeNewFile(temporary, bytes)) {
    if (replaceWith(temporary, target)) return true;
    DeleteFileW(temporary.c_str());
  }
  return writeInPlace(target, bytes);
}

bool removeFile(const std::string& path) { return DeleteFileW(widePath(path).c_str()) != 0; }

// The file that is compared is the file that is deleted: one handle does both.
bool removeFileIfSame(const std::string& path, const FileIdentity& identity) {
  Handle file(CreateFileW(widePath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  std::optional<BY_HANDLE_FILE_INFORMATION> info = fileInformation(file.get());
  if (!info || identityOf(*info) != identity) return false;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace platform
