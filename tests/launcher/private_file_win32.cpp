#include <windows.h>
#include <aclapi.h>

#include <optional>
#include <string>

#include "private_file.hpp"

namespace private_file {
namespace {

std::optional<std::wstring> wide(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

bool isSystem(PSID sid) {
  unsigned char buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  return CreateWellKnownSid(WinLocalSystemSid, nullptr, buffer, &size) && EqualSid(buffer, sid);
}

bool isThisUser(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  bool same = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
              EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, sid);
  CloseHandle(token);
  return same;
}

}  // namespace

// Windows keeps the list as it was written: one entry, for the user. Wine derives
// the list it reports from the file's Unix mode, with an entry for SYSTEM beside
// the user's, and reports no protection; no one else may appear on either.
bool onlyTheUserMayOpen(const std::string& path) {
  std::optional<std::wstring> name = wide(path);
  if (!name) return false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(name->c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool userAllowed = false;
  bool othersAllowed = dacl == nullptr;  // no list at all lets everyone in
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      othersAllowed = true;
      break;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &allowed->SidStart;
    if (isThisUser(sid))
      userAllowed = true;
    else if (!isSystem(sid))
      othersAllowed = true;
  }
  LocalFree(descriptor);
  return userAllowed && !othersAllowed;
}

}  // namespace private_file
