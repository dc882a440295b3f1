// copperfinch-clean-uninstaller: after one confirmation removes the installed
// product and has its own file and the install directory deleted at the next
// restart. Arguments are ignored; the exit status is always 0.
#include "uninstall.hpp"

int main() {
  uninstall::runUninstaller();
  return 0;
}
