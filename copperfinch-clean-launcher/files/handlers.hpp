#pragma once
// The routes that answer from the web root: the start page at "/index.php", the
// word map at "/wordmap.php", and the static files at every path no other route
// takes. Each handler keeps the web root path it was made with, and nothing else.
#include <string>

#include "server/exchange.hpp"

namespace files {

server::Handler startPageHandler(std::string webRoot);
server::Handler wordMapHandler(std::string webRoot);
server::Handler staticFileHandler(std::string webRoot);

}  // namespace files
