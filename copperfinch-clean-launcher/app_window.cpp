#include "app_window.hpp"

#include "paths.hpp"
#include "platform/detached_start.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/program_search.hpp"
#include "platform/system_metrics.hpp"
#include "platform/url_handler.hpp"

namespace app_window {
namespace {

constexpr int kScreenWidthMetric = 0;   // SM_CXSCREEN
constexpr int kScreenHeightMetric = 1;  // SM_CYSCREEN

std::int64_t windowExtent(std::int64_t screen, std::int64_t below, std::int64_t margin,
                          std::int64_t maximum, std::int64_t minimum) {
  std::int64_t extent = screen < below ? screen - margin : maximum;
  return extent < minimum ? screen : extent;
}

bool openInDefaultBrowser(const std::string& url) {
  std::vector<std::string> arguments = platform::urlHandlerArguments(url);
  std::optional<std::string> program = platform::findProgramInPath(arguments[0]);
  return program && platform::startDetached(*program, arguments);
}

}  // namespace

ScreenSize screenSize() {
  std::int64_t width = platform::systemMetric(kScreenWidthMetric);
  std::int64_t height = platform::systemMetric(kScreenHeightMetric);
  if (width == 0 || height == 0) return {1366, 768};
  return {width, height};
}

Geometry windowGeometry(ScreenSize screen) {
  Geometry g;
  g.width = windowExtent(screen.width, 1300, 40, 1260, 900);
  g.height = windowExtent(screen.height, 840, 60, 780, 600);
  g.left = (screen.width - g.width) / 2;
  g.top = (screen.height - g.height) / 2;
  return g;
}

std::vector<std::string> edgeCandidates(const EnvironmentLookup& environment, char separator) {
  std::vector<std::string> candidates;
  for (const char* variable : {"PROGRAMFILES(X86)", "PROGRAMFILES", "LOCALAPPDATA"}) {
    std::optional<std::string> base = environment(variable);
    // A relative value would be looked up against the current directory.
    if (!base || !paths::isFullPath(*base, separator)) continue;
    candidates.push_back(
        paths::join({*base, "Microsoft", "Edge", "Application", "msedge.exe"}, separator));
  }
  return candidates;
}

std::string edgePath() {
  for (const std::string& candidate :
       edgeCandidates(platform::environmentValue, platform::pathSeparator())) {
    platform::PathStatus status = platform::pathStatus(candidate);
    if (status.error == platform::FsError::none && !status.isDirectory) return candidate;
  }
  return {};
}

std::vector<std::string> edgeArguments(const std::string& edge, const std::string& url,
                                       Geometry g, const std::string& profileDirectory) {
  return {edge,
          "--app=" + url,
          "--window-size=" + std::to_string(g.width) + "," + std::to_string(g.height),
          "--window-position=" + std::to_string(g.left) + "," + std::to_string(g.top),
          "--user-data-dir=" + profileDirectory,
          "--no-first-run",
          "--disable-background-mode"};
}

bool openApp(const std::string& url, const std::string& profileDirectory) {
  std::string edge = edgePath();
  if (edge.empty()) return openInDefaultBrowser(url);
  Geometry geometry = windowGeometry(screenSize());
  platform::createDirectories(profileDirectory);
  return platform::startDetached(edge, edgeArguments(edge, url, geometry, profileDirectory));
}

}  // namespace app_window
