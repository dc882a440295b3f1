// The POSIX stand-in opens URLs with the desktop's own opener.
#include "url_handler.hpp"

namespace platform {

std::vector<std::string> urlHandlerArguments(const std::string& url) { return {"xdg-open", url}; }

}  // namespace platform
