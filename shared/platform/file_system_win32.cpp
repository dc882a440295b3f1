// The file system on Windows: UTF-16 paths and the W functions only.
#include "file_system.hpp"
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

std::optional<std::string> readWholeFile(const std::string& path) {
  Handle file(CreateFileW(widePath(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  for (;;) {
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) return content;
    content.append(buffer, got);
  }
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
  Handle file(CreateFileW(widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

bool removeFile(const std::string& path) { return DeleteFileW(widePath(path).c_str()) != 0; }

}  // namespace platform
