#pragma once
// The launch sequence: find the install, reuse a healthy instance or start a new
// local server, open the app window, and keep serving.
#include <chrono>
#include <functional>

namespace launch {

// Probes up to 30 times, pausing after every failed probe (the last included).
// True as soon as a probe succeeds.
bool waitUntilReady(const std::function<bool()>& probe, std::chrono::milliseconds pause);

// The whole run; returns when the launcher is done.
void runLauncher();

}  // namespace launch
