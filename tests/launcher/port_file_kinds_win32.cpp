// The Windows file system holds no FIFOs or devices under a file's name: the
// common kinds are all there is.
#include "port_file_kinds.hpp"

namespace port_file_kinds {

std::vector<Kind> systemKinds() { return {}; }

}  // namespace port_file_kinds
