// Removal on Windows: the W functions with UTF-16 paths, in the extended form so
// that paths past MAX_PATH and names the Win32 layer would trim still work.
#include "../paths.hpp"
#include "removal.hpp"
#include "win32_support.hpp"

namespace platform {

// Windows takes paths of up to 32,767 characters in the extended form, so an opened
// directory is only its path; each call turns it and the entry's name into one.
struct OpenedDirectory::State {
  std::string path;
};

OpenedDirectory::OpenedDirectory() = default;
OpenedDirectory::OpenedDirectory(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpenedDirectory::OpenedDirectory(OpenedDirectory&&) noexcept = default;
OpenedDirectory& OpenedDirectory::operator=(OpenedDirectory&&) noexcept = default;
OpenedDirectory::~OpenedDirectory() = default;

namespace {

constexpr DWORD kPathStep = 1024;
constexpr DWORD kLongestPath = 32768 + kPathStep;
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\x" becomes "\\?\C:\x" and "\\host\share\x" becomes "\\?\UNC\host\share\x".
// The extended form is taken literally by the system, so the path is normalised
// first; a relative path stays as it is. Nothing for text that is not a path.
std::optional<std::wstring> systemPath(const std::string& path) {
  std::optional<std::wstring> wide = win32::widen(path);
  if (!wide || wide->empty() || wide->find(L'\0') != std::wstring::npos) return std::nullopt;
  if (wide->starts_with(L"\\\\?\\") || wide->starts_with(L"\\\\.\\")) return wide;
  bool drive = wide->size() >= 3 && (*wide)[1] == L':' && isSeparator((*wide)[2]);
  bool unc = wide->size() >= 3 && isSeparator((*wide)[0]) && isSeparator((*wide)[1]);
  if (!drive && !unc) return wide;
  std::optional<std::wstring> clean = win32::widen(paths::normalise(path, '\\'));
  if (!clean) return std::nullopt;
  return drive ? L"\\\\?\\" + *clean : L"\\\\?\\UNC\\" + clean->substr(2);
}

// Clears the read-only attribute of a file (wantDirectory false) or a directory
// (true). False when there was nothing to clear or it could not be cleared.
bool clearReadOnly(const std::wstring& path, bool wantDirectory) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  if (((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != wantDirectory) return false;
  DWORD kept = attributes & kSettableAttributes & ~FILE_ATTRIBUTE_READONLY;
  return SetFileAttributesW(path.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL) != 0;
}

template <typename Remove>
FsError removeWithReadOnlyRetry(const std::string& path, bool directory, Remove remove) {
  std::optional<std::wstring> target = systemPath(path);
  if (!target) return FsError::other;
  if (remove(target->c_str())) return FsError::none;
  FsError error = fsErrorFromSystemCode(GetLastError());
  if (error != FsError::accessDenied || !clearReadOnly(*target, directory)) return error;
  if (remove(target->c_str())) return FsError::none;
  return fsErrorFromSystemCode(GetLastError());
}

// An entry that cannot be found is taken for a link, as an unreadable tag is.
bool isLink(const std::wstring& path) {
  WIN32_FIND_DATAW data{};
  // Without wildcards this finds the entry itself, as its directory lists it.
  HANDLE find = FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return true;
  FindClose(find);
  return win32::isLinkEntry(data);
}

bool isPlainDirectory(const std::wstring& path) {
  // Attributes are those of the entry itself: a link or junction shows its reparse point.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || !isLink(path);
}

bool isDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

std::string entryPath(const OpenedDirectory& parent, const std::string& name) {
  return paths::join({parent.state()->path, name}, '\\');
}

}  // namespace

FsError deleteFile(const std::string& path) {
  return removeWithReadOnlyRetry(path, false, [](const wchar_t* p) { return DeleteFileW(p) != 0; });
}

FsError removeEmptyDirectory(const std::string& path) {
  return removeWithReadOnlyRetry(path, true, [](const wchar_t* p) { return RemoveDirectoryW(p) != 0; });
}

FsError deleteFile(const OpenedDirectory& parent, const std::string& name) {
  return parent.isOpen() ? deleteFile(entryPath(parent, name)) : FsError::other;
}

FsError removeEmptyDirectory(const OpenedDirectory& parent, const std::string& name) {
  return parent.isOpen() ? removeEmptyDirectory(entryPath(parent, name)) : FsError::other;
}

OpenedDirectory openDirectoryItself(const std::string& path) {
  std::optional<std::wstring> target = systemPath(path);
  if (!target || !isPlainDirectory(*target)) return {};
  return OpenedDirectory(std::make_unique<OpenedDirectory::State>(OpenedDirectory::State{path}));
}

OpenedDirectory openDirectoryItself(const OpenedDirectory& parent, const std::string& name) {
  return parent.isOpen() ? openDirectoryItself(entryPath(parent, name)) : OpenedDirectory();
}

EntryNames listEntryNames(const OpenedDirectory& directory) {
  EntryNames listing;
  // Opened means a directory itself: FindFirstFileExW would list a link's target.
  std::optional<std::wstring> target = directory.isOpen() ? systemPath(directory.state()->path) : std::nullopt;
  if (!target) return listing;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW((*target + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    listing.opened = GetLastError() == ERROR_FILE_NOT_FOUND;  // opened, and empty
    return listing;
  }
  listing.opened = true;
  // FindNextFileW failing for any reason ends the listing; the names so far stay.
  do {
    if (!isDotEntry(data.cFileName)) listing.names.push_back(win32::narrow(data.cFileName));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return listing;
}

std::optional<std::string> ownProgramPath() {
  std::wstring buffer;
  for (DWORD size = kPathStep; size <= kLongestPath; size += kPathStep) {
    buffer.resize(size);
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return std::nullopt;
    // A path that does not fit is cut to the buffer's size (and, on old systems, not terminated).
    if (length < size) {
      buffer.resize(length);
      return win32::narrow(buffer);
    }
  }
  return std::nullopt;
}

bool deleteCurrentUserKeyTree(std::string_view subkey) {
  using RegDeleteTreeFn = LSTATUS WINAPI(HKEY, LPCWSTR);
  auto* deleteTree = win32::systemFunction<RegDeleteTreeFn>(L"advapi32.dll", "RegDeleteTreeW");
  std::optional<std::wstring> wide = win32::widen(subkey);
  // An empty name would make RegDeleteTreeW empty HKEY_CURRENT_USER itself.
  if (deleteTree == nullptr || !wide || wide->empty() || wide->find(L'\0') != std::wstring::npos) return false;
  return deleteTree(HKEY_CURRENT_USER, wide->c_str()) == ERROR_SUCCESS;
}

bool deleteAtRestart(const std::string& path) {
  using MoveFileExFn = BOOL WINAPI(LPCWSTR, LPCWSTR, DWORD);
  auto* move = win32::systemFunction<MoveFileExFn>(L"kernel32.dll", "MoveFileExW");
  std::optional<std::wstring> wide = win32::widen(path);
  if (move == nullptr || !wide || wide->empty() || wide->find(L'\0') != std::wstring::npos) return false;
  return move(wide->c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

}  // namespace platform
