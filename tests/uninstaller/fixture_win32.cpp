// Fixture services on Windows, where the read-only attribute is checked for
// every user, so nothing needs another account.
#include <windows.h>

#include <string>

#include "fixture.hpp"

namespace fixture {
namespace {

std::wstring wide(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

void clearAttributes(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") clearAttributes(path + L"\\" + name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

}  // namespace

bool makeReadOnly(const std::string& path) {
  std::wstring target = wide(path);
  DWORD attributes = GetFileAttributesW(target.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         SetFileAttributesW(target.c_str(), (attributes & ~FILE_ATTRIBUTE_DIRECTORY) | FILE_ATTRIBUTE_READONLY) != 0;
}

bool makeDirectoryLink(const std::string& link, const std::string& target) {
  if (!CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return false;
  // Some systems (Wine among them) report success and make nothing.
  DWORD attributes = GetFileAttributesW(wide(link).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool makeUnlistable(const std::string&) { return false; }

void makeRemovable(const std::string& path) { clearAttributes(wide(path)); }

std::string runWithPermissionChecks(const std::string&, const std::function<std::string()>& check) { return check(); }

}  // namespace fixture
