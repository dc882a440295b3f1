#pragma once
// Helpers for the win32 files only: UTF-8 <-> UTF-16 at the boundary, handle
// ownership, and functions looked up by name in a system library.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

// Nothing when the text is not valid UTF-8.
std::optional<std::wstring> widen(std::string_view text);
std::string narrow(std::wstring_view text);

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Whether an entry, as its directory lists it, is a link: a reparse point whose tag
// says it stands for another named entity (symbolic links, junctions, volume mount
// points). Other reparse points (cloud-file placeholders, deduplicated or projected
// entries) are the entry's own storage and hold its own content. A tag that cannot
// be read (0) is taken for a link: never entering is the side to err on.
bool isLinkEntry(const WIN32_FIND_DATAW& entry);

// Looks `name` up in the system library `library` anew; null when either is missing.
template <typename Function>
Function* systemFunction(const wchar_t* library, const char* name) {
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace platform::win32
