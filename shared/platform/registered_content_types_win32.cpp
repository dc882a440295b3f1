// Content types from HKEY_CLASSES_ROOT: every ".ext" key's "Content Type" value.
#include "registered_content_types.hpp"
#include "win32_support.hpp"

namespace platform {
namespace {

// Owns an opened registry key and closes it on destruction; copying is ruled out because two
// owners would close the same handle twice.
class Key {
 public:
  explicit Key(HKEY key) : key_(key) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Registry key names are at most 255 characters.
constexpr DWORD kMaxKeyName = 256;

// Sets `more` apart from the result: a name too long for the buffer gives nothing but leaves
// `more` true, so only that key is skipped, while the end of the list or another failure stops the
// caller.
std::optional<std::wstring> subkeyName(DWORD index, bool& more) {
  wchar_t name[kMaxKeyName];
  // Goes in as the capacity with the terminator, comes back as the length without it.
  DWORD length = kMaxKeyName;
  LONG result = RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name, &length, nullptr, nullptr, nullptr, nullptr);
  more = result == ERROR_SUCCESS || result == ERROR_MORE_DATA;
  if (result != ERROR_SUCCESS) return std::nullopt;
  return std::wstring(name, length);
}

// A string value as stored; an expandable string is not expanded.
std::optional<std::wstring> stringValue(HKEY key, const wchar_t* name) {
  constexpr DWORD kTypes = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  DWORD bytes = 0;
  // This call only measures; should the value grow before the second call, that one fails and
  // nothing is given.
  if (RegGetValueW(key, nullptr, name, kTypes, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(key, nullptr, name, kTypes, nullptr, value.data(), &bytes) != ERROR_SUCCESS) return std::nullopt;
  // The measured size counts the terminator: "text/css" takes 18 bytes, the buffer gets 10
  // characters, and this cuts it to 8.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

std::optional<std::wstring> contentTypeOf(const std::wstring& extension) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, extension.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
    return std::nullopt;
  Key key(opened);
  return stringValue(key.get(), L"Content Type");
}

}  // namespace

std::vector<std::pair<std::string, std::string>> registryContentTypes() {
  std::vector<std::pair<std::string, std::string>> rows;
  bool more = true;
  for (DWORD index = 0; more; ++index) {
    std::optional<std::wstring> name = subkeyName(index, more);
    // `continue` still advances the index, and the loop ends here once `more` is false.
    if (!name || name->size() < 2 || (*name)[0] != L'.') continue;
    if (std::optional<std::wstring> type = contentTypeOf(*name))
      rows.emplace_back(win32::narrow(*name), win32::narrow(*type));
  }
  return rows;
}

}  // namespace platform
