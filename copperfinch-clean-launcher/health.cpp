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
  platform::SmallFile file = port_file::read(portFilePath);
  if (!file.opened) return 0;
  std::int64_t port = file.fits ? port_file::parse(file.bytes) : 0;
  if (port > 0 && isOurServer(port)) return port;
  // A launcher started meanwhile may have written a port file of its own: not this one.
  platform::removeFileIfSame(portFilePath, file.identity);
  return 0;
}

}  // namespace health
