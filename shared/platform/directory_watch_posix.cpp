// A directory watched by inotify; an eventfd wakes the wait to stop it.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "directory_watch.hpp"

namespace platform {

// Turns inotify events on one directory into a blocking wait that another thread can end. The
// constructor opens both descriptors and adds the watch; waitForChange() polls the two together
// and empties the event queue through drain(), while stop() makes the eventfd readable. A
// descriptor of -1 is one that could not be set up, and waitForChange() then returns false without
// polling.
struct DirectoryWatch::State {
  int changes = -1;
  int wake = -1;
  std::atomic<bool> stopped{false};
};

DirectoryWatch::DirectoryWatch(const std::string& directory) : state_(std::make_unique<State>()) {
  state_->changes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  state_->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  // IN_ONLYDIR makes this fail for a path that is not a directory.
  if (state_->changes >= 0 && inotify_add_watch(state_->changes, directory.c_str(), kEvents) < 0) {
    close(state_->changes);
    state_->changes = -1;
  }
}

DirectoryWatch::~DirectoryWatch() {
  if (state_->changes >= 0) close(state_->changes);
  if (state_->wake >= 0) close(state_->wake);
}

namespace {

// Reads every event waiting; false when the watch itself has ended (the directory
// was removed or moved, or the file system unmounted).
bool drain(int changes) {
  alignas(inotify_event) char buffer[4096];
  bool alive = true;
  for (;;) {
    ssize_t n = read(changes, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The descriptor is non-blocking, so an empty queue ends the loop with EAGAIN instead of
    // waiting.
    if (n <= 0) return alive;
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) alive = false;
      // `len` counts the padding after the name, which keeps the next event aligned.
      at += sizeof(inotify_event) + event->len;
    }
  }
}

}  // namespace

bool DirectoryWatch::waitForChange() {
  if (state_->changes < 0 || state_->wake < 0) return false;
  pollfd waits[2] = {{state_->changes, POLLIN, 0}, {state_->wake, POLLIN, 0}};
  for (;;) {
    if (state_->stopped) return false;
    int ready = poll(waits, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || state_->stopped) return false;
    if (waits[0].revents != 0) return drain(state_->changes);
  }
}

void DirectoryWatch::stop() {
  // Set before the write, so a wait woken by the eventfd finds the flag. The eventfd is never read
  // and stays readable.
  state_->stopped = true;
  if (state_->wake >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(state_->wake, &one, sizeof one);
  }
}

}  // namespace platform
