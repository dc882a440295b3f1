#pragma once
// The launch sequence: find the install, reuse a healthy instance or start a new
// local server, open the app window, and keep serving.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "server/local_server.hpp"

namespace launch {

// Probes up to 30 times, pausing after every failed probe (the last included).
// True as soon as a probe succeeds.
bool waitUntilReady(const std::function<bool()>& probe, std::chrono::milliseconds pause);

// Starts the serve task. Once serving has ended the port file is removed if it
// still names `port`, and only then does the task's `ended` become ready.
server::ServeTask startServing(server::LocalServer localServer, server::Listener listener,
                               std::string portFilePath, std::int64_t port);

// The whole run; returns when the launcher is done.
void runLauncher();

}  // namespace launch
