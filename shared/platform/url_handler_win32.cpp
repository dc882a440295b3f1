// Windows opens URLs through the shell's protocol handler in url.dll.
#include "url_handler.hpp"

namespace platform {

std::vector<std::string> urlHandlerArguments(const std::string& url) {
  return {"rundll32.exe", "url.dll,FileProtocolHandler", url};
}

}  // namespace platform
