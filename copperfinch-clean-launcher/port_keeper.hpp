#pragma once
// A serving instance keeps the port file naming it. A launcher killed while it
// had the file moved aside (to remove it only if it was still the stale file it
// had read), or anything else that removes the file or leaves it naming a port
// where no instance of this user serves, would otherwise leave the instance
// unnamed, and the next launch would start a second server.
#include <cstdint>
#include <mutex>
#include <string>

#include "health.hpp"
#include "platform/directory_watch.hpp"

namespace port_file {

class Keeper {
 public:
  // Watches the directory that holds the port file from now on.
  Keeper(std::string stateDirectory, std::string portFile, std::int64_t port, health::Key key);

  // Until end(): whenever the directory changes, writes the port again unless the
  // file names it, or names another healthy instance of this user (a launcher
  // started at the same moment as this one, whose file stands).
  void keepUntilEnded();

  // Ends the keeping and removes the file if it still names the port; from any
  // thread. No write of the keeper's follows.
  void end();

 private:
  void keepOnce();

  std::string portFile_;
  std::int64_t port_;
  health::Key key_;
  platform::DirectoryWatch watch_;
  std::mutex mutex_;
  bool ended_ = false;
};

}  // namespace port_file
