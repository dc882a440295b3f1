#include "port_keeper.hpp"

#include "port_file.hpp"

namespace port_file {

Keeper::Keeper(std::string stateDirectory, std::string portFile, std::int64_t port, health::Key key)
    : portFile_(std::move(portFile)), port_(port), key_(key), watch_(stateDirectory) {}

void Keeper::keepOnce() {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  std::int64_t named = namedPort(portFile_);
  if (named == port_) return;
  if (named > 0 && health::isOurServer(named, key_)) return;
  write(portFile_, port_);
}

void Keeper::keepUntilEnded() {
  // A change between writing the file and this first look would wake no wait.
  keepOnce();
  while (watch_.waitForChange()) keepOnce();
}

void Keeper::end() {
  watch_.stop();
  std::lock_guard lock(mutex_);
  ended_ = true;
  removeIfNamesPort(portFile_, port_);
}

}  // namespace port_file
