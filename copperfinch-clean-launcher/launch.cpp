#include "launch.hpp"

#include <optional>
#include <thread>

#include "app_window.hpp"
#include "health.hpp"
#include "install_layout.hpp"
#include "launcher_messages.hpp"
#include "notice_box.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "port_file.hpp"
#include "port_keeper.hpp"
#include "route_table.hpp"
#include "server/local_server.hpp"

namespace launch {
namespace {

constexpr std::int64_t kFirstPort = 18820;
constexpr std::int64_t kLastPort = 18860;
constexpr int kReadinessProbes = 30;
constexpr auto kReadinessPause = std::chrono::milliseconds(100);
// How long a launcher that finds a port taken waits, in all, for a twin to name it.
constexpr auto kTwinWait = std::chrono::milliseconds(100);
constexpr auto kTwinLookPause = std::chrono::milliseconds(5);
using Clock = std::chrono::steady_clock;

void tell(std::string_view text) {
  messageBox(install_layout::productCaption, text, messages::kErrorFlags);
}

std::string localUrl(std::int64_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

void reuse(std::int64_t port, const install_layout::LauncherPaths& layout) {
  if (!app_window::openApp(localUrl(port), layout.browserProfile)) tell(messages::appWindowFailed);
}

struct ClaimedPort {
  std::int64_t port = 0;
  server::Listener listener;
};

// A launcher started at the same moment as this one (a twin) read the same port
// file, found no instance either, and may hold the port this one just found
// taken, writing the port file right after binding. Only a port that this user's
// own port file names, and whose instance proves itself with the user's key, is
// reused. The wait for the file counts from the first taken port, so a foreign
// program on ports of the range costs at most kTwinWait in all.
struct TwinSearch {
  std::string portFile;
  const health::Key& key;
  std::optional<Clock::time_point> deadline;
  std::int64_t probed = 0;  // a named port already found not to answer
};

// The port of a twin's healthy instance, or 0 to move on to the next port.
std::int64_t lookForTwin(TwinSearch& search) {
  if (!search.deadline) search.deadline = Clock::now() + kTwinWait;
  for (;;) {
    if (std::int64_t named = port_file::namedPort(search.portFile); named > 0) {
      if (named == search.probed) return 0;
      search.probed = named;
      return health::isOurServer(named, search.key) ? named : 0;
    }
    if (Clock::now() >= *search.deadline) return 0;
    std::this_thread::sleep_for(kTwinLookPause);
  }
}

// Either a port of this launcher's own, or a twin's instance to reuse.
struct Claim {
  std::optional<ClaimedPort> claimed;
  std::int64_t twin = 0;
};

Claim claimPort(const std::string& portFile, const health::Key& key) {
  TwinSearch search{portFile, key, std::nullopt, 0};
  for (std::int64_t port = kFirstPort; port <= kLastPort; ++port) {
    if (auto listener = server::listenOnLoopback(static_cast<std::uint16_t>(port)))
      return Claim{ClaimedPort{port, std::move(*listener)}, 0};
    if (std::int64_t twin = lookForTwin(search); twin > 0) return Claim{std::nullopt, twin};
  }
  return Claim{};
}

// A failed fresh start: serving is ended and the port file goes, then the message.
void abandonFreshStart(server::ServeTask& task, const std::string& portFile, std::string_view text) {
  server::closeListeningSocket(task);
  platform::removeFile(portFile);
  tell(text);
  server::stopServeTask(task);
}

void freshStart(const install_layout::LauncherPaths& layout, const health::Key& key) {
  Claim claim = claimPort(layout.portFile, key);
  if (claim.twin > 0) return reuse(claim.twin, layout);
  std::optional<ClaimedPort>& claimed = claim.claimed;
  if (!claimed) return tell(messages::noFreePort);
  std::int64_t port = claimed->port;
  // Written at once, before the server is built: a twin waits for it.
  port_file::write(layout.portFile, port);
  auto keeper = std::make_shared<port_file::Keeper>(layout.stateDirectory, layout.portFile, port, key);
  server::LocalServer localServer{route_table::serverHandler(layout.webRoot, key), std::chrono::seconds(10)};
  server::ServeTask task = startServing(std::move(localServer), std::move(claimed->listener), keeper);
  if (!waitUntilReady([port, &key] { return health::isOurServer(port, key); }, kReadinessPause))
    return abandonFreshStart(task, layout.portFile, messages::serverNotReady);
  if (!app_window::openApp(localUrl(port), layout.browserProfile))
    return abandonFreshStart(task, layout.portFile, messages::appWindowFailed);
  // Serving goes on until the socket fails for good; then there is nothing left to do.
  keeper->keepUntilEnded();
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
                               std::shared_ptr<port_file::Keeper> keeper) {
  return server::startServeTask(std::move(localServer), std::move(listener), [keeper] { keeper->end(); });
}

void runLauncher() {
  std::optional<std::string> localAppData = platform::environmentValue("LOCALAPPDATA");
  if (!localAppData || localAppData->empty()) return tell(messages::localAppDataMissing);
  install_layout::LauncherPaths layout =
      install_layout::launcherPaths(*localAppData, platform::pathSeparator());
  if (platform::pathStatus(layout.startPage).error != platform::FsError::none)
    return tell(messages::appFilesMissing);
  platform::createDirectories(layout.stateDirectory);
  health::Key key = health::loadKey(layout.healthKey);
  if (std::int64_t existing = health::findExistingPort(layout.portFile, key); existing > 0)
    return reuse(existing, layout);
  freshStart(layout, key);
}

}  // namespace launch
