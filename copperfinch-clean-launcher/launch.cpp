#include "launch.hpp"

#include <thread>

#include "app_window.hpp"
#include "health.hpp"
#include "install_layout.hpp"
#include "launcher_messages.hpp"
#include "notice_box.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "port_file.hpp"
#include "route_table.hpp"
#include "server/local_server.hpp"

namespace launch {
namespace {

constexpr std::int64_t kFirstPort = 18820;
constexpr std::int64_t kLastPort = 18860;
constexpr int kReadinessProbes = 30;
constexpr auto kReadinessPause = std::chrono::milliseconds(100);

void tell(std::string_view text) {
  messageBox(install_layout::productCaption, text, messages::kErrorFlags);
}

std::string localUrl(std::int64_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

struct ClaimedPort {
  std::int64_t port = 0;
  server::Listener listener;
};

std::optional<ClaimedPort> claimPort() {
  for (std::int64_t port = kFirstPort; port <= kLastPort; ++port) {
    if (auto listener = server::listenOnLoopback(static_cast<std::uint16_t>(port)))
      return ClaimedPort{port, std::move(*listener)};
  }
  return std::nullopt;
}

// A failed fresh start: serving is ended and the port file goes, then the message.
void abandonFreshStart(server::ServeTask& task, const std::string& portFile, std::string_view text) {
  server::closeListeningSocket(task);
  platform::removeFile(portFile);
  tell(text);
  server::stopServeTask(task);
}

void freshStart(const install_layout::LauncherPaths& layout) {
  std::optional<ClaimedPort> claimed = claimPort();
  if (!claimed) return tell(messages::noFreePort);
  port_file::write(layout.portFile, claimed->port);
  server::LocalServer localServer{route_table::serverHandler(layout.webRoot), std::chrono::seconds(10)};
  server::ServeTask task =
      startServing(std::move(localServer), std::move(claimed->listener), layout.portFile, claimed->port);
  std::int64_t port = claimed->port;
  if (!waitUntilReady([port] { return health::isOurServer(port); }, kReadinessPause))
    return abandonFreshStart(task, layout.portFile, messages::serverNotReady);
  if (!app_window::openApp(localUrl(port), layout.browserProfile))
    return abandonFreshStart(task, layout.portFile, messages::appWindowFailed);
  // Serving goes on until the socket fails for good; then there is nothing left to do.
  task.ended.wait();
  server::stopServeTask(task);
}

}  // namespace

bool waitUntilReady(const std::function<bool()>& probe, std::chrono::milliseconds pause) {
  for (int attempt = 1; attempt <= kReadinessProbes; ++attempt) {
    if (probe()) return true;
    std::this_thread::sleep_for(pause);
  }
  return false;
}

server::ServeTask startServing(server::LocalServer localServer, server::Listener listener,
                               std::string portFilePath, std::int64_t port) {
  // Another launcher may have written the file for its own server meanwhile.
  auto dealWithPortFile = [portFilePath = std::move(portFilePath), port] {
    port_file::removeIfNamesPort(portFilePath, port);
  };
  return server::startServeTask(std::move(localServer), std::move(listener), std::move(dealWithPortFile));
}

void runLauncher() {
  std::optional<std::string> localAppData = platform::environmentValue("LOCALAPPDATA");
  if (!localAppData || localAppData->empty()) return tell(messages::localAppDataMissing);
  install_layout::LauncherPaths layout =
      install_layout::launcherPaths(*localAppData, platform::pathSeparator());
  if (platform::pathStatus(layout.startPage).error != platform::FsError::none)
    return tell(messages::appFilesMissing);
  platform::createDirectories(layout.stateDirectory);
  if (std::int64_t existing = health::findExistingPort(layout.portFile); existing > 0) {
    if (!app_window::openApp(localUrl(existing), layout.browserProfile)) tell(messages::appWindowFailed);
    return;
  }
  freshStart(layout);
}

}  // namespace launch
