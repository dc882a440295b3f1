#pragma once
// The routes that answer from the web root: the start page at "/index.php", the
// word map at "/wordmap.php", and the static files at every path no other route
// takes. Each handler keeps the web root path it was made with, and nothing else.
#include <string>
#include <vector>

#include "server/handler.hpp"

namespace files {

server::Handler startPageHandler(std::string webRoot);
server::Handler wordMapHandler(std::string webRoot);
// `routePaths` are the paths that the other routes answer: a file of the web root
// there belongs to its route and is never served here.
server::Handler staticFileHandler(std::string webRoot, std::vector<std::string> routePaths);

}  // namespace files
