// A directory watched by a change notification; an event wakes the wait to stop it.
#include <atomic>

#include "directory_watch.hpp"
#include "win32_support.hpp"

namespace platform {

struct DirectoryWatch::State {
  HANDLE changes = INVALID_HANDLE_VALUE;
  HANDLE wake = nullptr;
  std::atomic<bool> stopped{false};
};

DirectoryWatch::DirectoryWatch(const std::string& directory) : state_(std::make_unique<State>()) {
  std::optional<std::wstring> path = win32::widen(directory);
  if (path)
    state_->changes = FindFirstChangeNotificationW(path->c_str(), FALSE,
                                                   FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
  state_->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

DirectoryWatch::~DirectoryWatch() {
  if (state_->changes != INVALID_HANDLE_VALUE) FindCloseChangeNotification(state_->changes);
  if (state_->wake != nullptr) CloseHandle(state_->wake);
}

bool DirectoryWatch::waitForChange() {
  if (state_->changes == INVALID_HANDLE_VALUE || state_->wake == nullptr || state_->stopped) return false;
  HANDLE waits[2] = {state_->changes, state_->wake};
  DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (woken != WAIT_OBJECT_0 || state_->stopped) return false;
  // Armed again at once: a change from now on wakes the next wait.
  return FindNextChangeNotification(state_->changes) != 0;
}

void DirectoryWatch::stop() {
  state_->stopped = true;
  if (state_->wake != nullptr) SetEvent(state_->wake);
}

}  // namespace platform
