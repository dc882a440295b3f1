// copperfinch-clean-launcher: starts or reuses the local server and opens the app
// window. Arguments are ignored; the exit status is always 0.
#include "launch.hpp"

int main() {
  launch::runLauncher();
  return 0;
}
