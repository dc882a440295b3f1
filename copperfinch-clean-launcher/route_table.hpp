#pragma once
// The rows of the local server's route table: which part of the launcher answers
// which path. The server itself only matches paths and dispatches.
#include <string>
#include <vector>

#include "health.hpp"
#include "server/routes.hpp"

namespace route_table {

// The table for a web root, in its order of registration; the health route
// proves itself with the key.
std::vector<server::Route> rows(const std::string& webRoot, const health::Key& key);

// The table for a web root as the local server's one handler.
server::Router serverHandler(const std::string& webRoot, const health::Key& key);

}  // namespace route_table
