#pragma once
// The app window: Edge in app mode, sized and centred, with a private profile; or,
// without Edge, the URL handed to the default browser.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app_window {

struct ScreenSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

struct Geometry {
  std::int64_t width = 0, height = 0, left = 0, top = 0;
  bool operator==(const Geometry&) const = default;
};

// The primary display's size as the system reports it; 1366 x 768 when either
// dimension is reported as 0.
ScreenSize screenSize();

// Window size and position for a screen: at most 1260 x 780, a margin where the
// screen allows, centred (remainders dropped).
Geometry windowGeometry(ScreenSize screen);

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// The places Edge is looked for, in order: below PROGRAMFILES(X86), PROGRAMFILES
// and LOCALAPPDATA, each only when the variable is set and not empty.
std::vector<std::string> edgeCandidates(const EnvironmentLookup& environment, char separator);

// The first candidate that is an existing non-directory (links followed), or "".
std::string edgePath();

// Edge's argument list, argument 0 included.
std::vector<std::string> edgeArguments(const std::string& edge, const std::string& url,
                                       Geometry geometry, const std::string& profileDirectory);

// Starts Edge on the URL with the profile directory, or the default browser when
// Edge is not found. True once a program was started.
bool openApp(const std::string& url, const std::string& profileDirectory);

}  // namespace app_window
