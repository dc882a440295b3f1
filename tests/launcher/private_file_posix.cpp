/*
 * Checks one stat result, so a path that cannot be examined counts as not private.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "private_file.hpp"

namespace private_file {

bool onlyTheUserMayOpen(const std::string& path) {
  struct stat st {};
  // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so 04600 fails just
  // as 0640 does.
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600 && st.st_uid == geteuid();
}

}  // namespace private_file
