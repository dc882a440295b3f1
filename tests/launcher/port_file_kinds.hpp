#pragma once
// Things other than a port file that may lie at its path and that only some
// systems have, made by the system's own means.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace port_file_kinds {

struct Kind {
  std::string name;
  std::function<void(const std::filesystem::path&)> make;  // lays it at the path
  bool removable = true;  // a launcher that finds it there removes it
};

// Beyond a directory and files too long to name a port, which every system has.
std::vector<Kind> systemKinds();

}  // namespace port_file_kinds
