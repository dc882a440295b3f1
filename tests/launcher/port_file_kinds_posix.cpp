// FIFOs and devices: a reader that opened them as files would wait for a writer
// for good, or read without end.
#include <sys/stat.h>

#include "port_file_kinds.hpp"

namespace port_file_kinds {
namespace {

std::function<void(const std::filesystem::path&)> linkTo(const char* target) {
  return [target](const std::filesystem::path& path) { std::filesystem::create_symlink(target, path); };
}

}  // namespace

std::vector<Kind> systemKinds() {
  return {
      {"FIFO", [](const std::filesystem::path& path) { mkfifo(path.c_str(), 0644); }},
      {"link to /dev/zero", linkTo("/dev/zero")},
      {"link to /dev/urandom", linkTo("/dev/urandom")},
      {"link to /dev/null", linkTo("/dev/null")},
  };
}

}  // namespace port_file_kinds
