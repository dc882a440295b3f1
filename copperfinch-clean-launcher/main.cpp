// copperfinch-clean-launcher: starts or reuses the local server and opens the app
// window. Arguments are ignored; the exit status is always 0.
#include "launch.hpp"
#include "platform/pages.hpp"

int main() {
  // A large form or listing must not leave its peak with the process.
  platform::keepHeapSmall();
  launch::runLauncher();
  return 0;
}
