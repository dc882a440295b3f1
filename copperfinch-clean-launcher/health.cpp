#include "health.hpp"

#include "platform/file_system.hpp"
#include "port_file.hpp"
#include "white_space.hpp"

namespace health {

server::Answer serveHealth(const server::Exchange&) {
  server::Answer answer;
  answer.reply.set(server::http::field::content_type, "text/plain");
  answer.reply.body().assign(kToken);
  return answer;
}

bool isHealthyBody(std::string_view firstBytes) {
  return trimWhiteSpace(firstBytes.substr(0, 128)) == kToken;
}

std::int64_t findExistingPort(const std::string& portFilePath) {
  std::optional<std::string> content = platform::readWholeFile(portFilePath);
  if (!content) return 0;
  std::int64_t port = port_file::parse(*content);
  if (port > 0 && isOurServer(port)) return port;
  platform::removeFile(portFilePath);
  return 0;
}

}  // namespace health
