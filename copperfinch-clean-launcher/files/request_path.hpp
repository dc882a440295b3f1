#pragma once
// From a request path to the names below the web root that it stands for.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// The elements of a percent-decoded request path, cleaned as a rooted path:
// empty and "." elements go, ".." removes the element before it and never rises
// above the root. Nothing when an element is refused (isRefusedElement). The
// root itself is no elements at all.
std::optional<std::vector<std::string>> fileElements(std::string_view decodedPath);

// True for an element that the Windows file system would not take as a plain
// name: one holding ":", "\" or a NUL byte, or a device name. The same answer on
// every platform, so that a web root behaves the same wherever it is served.
bool isRefusedElement(std::string_view element);

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (also with a superscript 1, 2 or 3), CONIN$
// and CONOUT$ in any letter case; also with anything after a first "." and with
// trailing spaces, the forms in which Windows can still resolve them to the device.
bool isWindowsDeviceName(std::string_view element);

// The file-system path of the elements below `root`, joined with `separator`.
std::string fileSystemPath(std::string_view root, const std::vector<std::string>& elements, char separator);

// The last element of a URL path, trailing slashes ignored: "/" for a path of
// slashes only, "." for an empty path.
std::string lastElement(std::string_view urlPath);

}  // namespace files
