#pragma once
// Waiting for the entries of one directory to change: files created, removed,
// renamed or written there.
#include <memory>
#include <string>

namespace platform {

class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::string& directory);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Blocks until something in the directory changes, or until stop(). False once
  // stopped, or when the directory cannot be watched (at all, or any more).
  // Changes that come in a burst may wake a single wait.
  bool waitForChange();
  // Ends the wait in progress and every later one; from any thread.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
