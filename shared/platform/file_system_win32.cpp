// The file system on Windows: UTF-16 paths and the W functions only.
#include <cstdint>

#include "file_system.hpp"
#include "random.hpp"
#include "win32_support.hpp"

#include <sddl.h>

#include "../hex_text.hpp"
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
  return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
          (std::uint64_t{info.ftCreationTime.dwHighDateTime} << 32) | info.ftCreationTime.dwLowDateTime};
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

constexpr std::wstring_view kTemporaryMark = L".new-";
constexpr std::size_t kTemporaryDigits = 16;

std::wstring temporaryName(const std::wstring& path) {
  unsigned char random[kTemporaryDigits / 2];
  if (!randomBytes(random, sizeof random))
    return path + std::wstring(kTemporaryMark) + std::to_wstring(GetCurrentProcessId());
  std::string digits = hex_text::lowerHex(random, sizeof random);
  return path + std::wstring(kTemporaryMark) + std::wstring(digits.begin(), digits.end());
}

// A writer killed between making its temporary and renaming it leaves the
// temporary behind; so does a removal killed while its file was moved aside.
// The pattern finds the candidates; the digits are checked here, as a pattern
// also matches short names.
void removeLeftTemporaries(const std::wstring& path) {
  std::wstring::size_type slash = path.find_last_of(L"\\/");
  std::wstring directory = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  std::wstring base = slash == std::wstring::npos ? path : path.substr(slash + 1);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((path + std::wstring(kTemporaryMark) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring_view name = found.cFileName;
    if (name.size() != base.size() + kTemporaryMark.size() + kTemporaryDigits) continue;
    if (_wcsnicmp(name.data(), base.c_str(), base.size()) != 0) continue;
    std::wstring_view digits = name.substr(base.size() + kTemporaryMark.size());
    if (digits.find_first_not_of(L"0123456789abcdef") != std::wstring_view::npos) continue;
    DeleteFileW((directory + std::wstring(name)).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// CREATE_NEW makes a new file or fails; one it made but could not fill is removed.
bool writeNewFile(const std::wstring& path, std::string_view bytes, SECURITY_ATTRIBUTES* security = nullptr) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  bool written = writeAll(file.get(), bytes);
  file.reset();
  if (!written) DeleteFileW(path.c_str());
  return written;
}

bool moveFile(const std::wstring& from, const std::wstring& to, DWORD flags) {
  using MoveFileExFn = BOOL WINAPI(LPCWSTR, LPCWSTR, DWORD);
  auto* move = win32::systemFunction<MoveFileExFn>(L"kernel32.dll", "MoveFileExW");
  return move != nullptr && move(from.c_str(), to.c_str(), flags) != 0;
}

std::optional<FileIdentity> identityAt(const std::wstring& path) {
  Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  std::optional<BY_HANDLE_FILE_INFORMATION> info = fileInformation(file.get());
  if (!info) return std::nullopt;
  return identityOf(*info);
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
  SmallFile result;
  result.opened = true;
  std::optional<BY_HANDLE_FILE_INFORMATION> info = fileInformation(file.get());
  if (!info) return result;
  result.identity = identityOf(*info);
  LARGE_INTEGER size{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      !GetFileSizeEx(file.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > limit)
    return result;
  std::optional<std::string> content = readUpTo(file.get(), limit);
  if (!content || content->size() > limit) return result;
  result.fits = true;
  result.bytes = std::move(*content);
  return result;
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
  std::wstring target = widePath(path);
  if (target.empty()) return false;  // never a name relative to the current directory
  std::wstring temporary = temporaryName(target);
  bool written = false;
  if (writeNewFile(temporary, bytes)) {
    // Refused, for one, while another process has the old file open.
    written = moveFile(temporary, target, MOVEFILE_REPLACE_EXISTING);
    if (!written) DeleteFileW(temporary.c_str());
  }
  if (!written) written = writeInPlace(target, bytes);
  removeLeftTemporaries(target);
  return written;
}

namespace {

// The user this process runs as, in the text form that access lists are written in.
std::optional<std::wstring> userSidText() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  Handle held(token);
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return std::nullopt;
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return std::nullopt;
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// An access list that names the user alone, and inherits nothing from the folder.
struct UserOnlySecurity {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  UserOnlySecurity() {
    std::optional<std::wstring> sid = userSidText();
    if (!sid) return;
    std::wstring text = L"D:P(A;;FA;;;" + *sid + L")";
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      attributes.lpSecurityDescriptor = descriptor;
  }
  ~UserOnlySecurity() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
  UserOnlySecurity(const UserOnlySecurity&) = delete;
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;
};

}  // namespace

// A move without MOVEFILE_REPLACE_EXISTING names the full file only if the name
// is free; the file keeps the access list it was made with. Temporaries beside
// it are left alone: one may be a twin's, about to be moved.
bool createPrivateFile(const std::string& path, std::string_view bytes) {
  std::wstring target = widePath(path);
  if (target.empty()) return false;
  UserOnlySecurity security;
  if (security.descriptor == nullptr) return false;
  std::wstring temporary = temporaryName(target);
  if (!writeNewFile(temporary, bytes, &security.attributes)) return false;
  if (moveFile(temporary, target, 0)) return true;
  DeleteFileW(temporary.c_str());
  return false;
}

bool removeFile(const std::string& path) { return DeleteFileW(widePath(path).c_str()) != 0; }

// The file is first moved aside to a name of its own, so that what is compared is
// what is deleted: a file deleted under the shared name while another process
// holds it stays there until closed (and under Wine, its name is unlinked then,
// whatever file has the name by that time).
bool removeFileIfSame(const std::string& path, const FileIdentity& identity) {
  std::wstring target = widePath(path);
  if (target.empty()) return false;
  std::wstring aside = temporaryName(target);
  if (!moveFile(target, aside, 0)) return false;
  if (identityAt(aside) == identity) return DeleteFileW(aside.c_str()) != 0;
  // A file written anew meanwhile goes back, unless a newer one has the name by now.
  if (!moveFile(aside, target, 0)) DeleteFileW(aside.c_str());
  return false;
}

}  // namespace platform
