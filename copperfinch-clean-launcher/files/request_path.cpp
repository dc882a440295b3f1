#include "request_path.hpp"

#include <array>

#include "http_text/ascii_case.hpp"
#include "paths.hpp"

namespace files {
namespace {

using http_text::equalsIgnoringCase;

// Windows counts the superscript digits ¹ ² ³ (UTF-8 C2 B9, C2 B2, C2 B3) as port
// numbers of COM and LPT.
bool isPortNumber(std::string_view digit) {
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool isDeviceBase(std::string_view base) {
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kPlain)
    if (equalsIgnoringCase(base, device)) return true;
  if (base.size() < 4) return false;
  std::string_view prefix = base.substr(0, 3);
  return (equalsIgnoringCase(prefix, "COM") || equalsIgnoringCase(prefix, "LPT")) && isPortNumber(base.substr(3));
}

}  // namespace

bool isWindowsDeviceName(std::string_view element) {
  // "nul.txt" and "CON  " still open the device on the Windows versions that
  // resolve such names; refusing them everywhere is the safe reading.
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return isDeviceBase(base);
}

bool isRefusedElement(std::string_view element) {
  if (element.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return true;
  return isWindowsDeviceName(element);
}

std::optional<std::vector<std::string>> fileElements(std::string_view decodedPath) {
  std::vector<std::string> elements;
  for (std::string_view element : paths::elementsBelowRoot(decodedPath, '/')) {
    if (isRefusedElement(element)) return std::nullopt;
    elements.emplace_back(element);
  }
  return elements;
}

std::string fileSystemPath(std::string_view root, const std::vector<std::string>& elements, char separator) {
  std::string path(root);
  for (const std::string& element : elements) {
    if (path.empty() || path.back() != separator) path += separator;
    path += element;
  }
  return path;
}

std::string lastElement(std::string_view urlPath) {
  if (urlPath.empty()) return ".";
  while (urlPath.size() > 1 && urlPath.back() == '/') urlPath.remove_suffix(1);
  if (urlPath == "/") return "/";
  size_t slash = urlPath.rfind('/');
  return std::string(slash == std::string_view::npos ? urlPath : urlPath.substr(slash + 1));
}

}  // namespace files
