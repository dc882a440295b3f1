// The message box on Windows: MessageBoxW of user32, looked up at each call.
#include "message_box.hpp"
#include "win32_support.hpp"

namespace platform {

int messageBox(std::string_view caption, std::string_view text, unsigned flags) {
  using MessageBoxFn = int WINAPI(HWND, LPCWSTR, LPCWSTR, UINT);
  auto* show = win32::systemFunction<MessageBoxFn>(L"user32.dll", "MessageBoxW");
  if (show == nullptr) return 0;
  // A text with a zero character cannot be passed whole; it goes as no text.
  std::optional<std::wstring> wideText, wideCaption;
  if (text.find('\0') == std::string_view::npos) wideText = win32::widen(text);
  if (caption.find('\0') == std::string_view::npos) wideCaption = win32::widen(caption);
  return show(nullptr, wideText ? wideText->c_str() : nullptr,
              wideCaption ? wideCaption->c_str() : nullptr, flags);
}

}  // namespace platform
