#pragma once
// The launch sequence: find the install, reuse a healthy instance or start a new
// local server, open the app window, and keep serving.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "port_keeper.hpp"
#include "server/local_server.hpp"

namespace launch {

// Probes up to 30 times, pausing after every failed probe (the last included).
// True as soon as a probe succeeds.
bool waitUntilReady(const std::function<bool()>& probe, std::chrono::milliseconds pause);

// Starts the serve task. Once serving has ended the keeper ends, removing the port
// file if it still names the keeper's port, and only then does the task's `ended`
// become ready.
server::ServeTask startServing(server::LocalServer localServer, server::Listener listener,
                               std::shared_ptr<port_file::Keeper> keeper);

// The whole run; returns when the launcher is done.
void runLauncher();

}  // namespace launch
