#include "fixture.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "paths.hpp"
#include "platform/file_system.hpp"

namespace fs = std::filesystem;

namespace fixture {
namespace {

std::string freshName() {
  std::random_device random;
  std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) | random();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return std::string("copperfinch-uninstaller-") + hex;
}

// Our paths are UTF-8; std::filesystem would read a narrow string in the ANSI code
// page on Windows.
fs::path nativePath(const std::string& path) { return fs::path(std::u8string(path.begin(), path.end())); }

std::string utf8(const fs::path& path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

void snapshotInto(const fs::path& root, const fs::path& directory, std::vector<std::string>& lines) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    std::string relative = utf8(fs::relative(entry.path(), root));
    fs::file_status status = fs::symlink_status(entry.path());
    if (fs::is_symlink(status)) {
      lines.push_back(relative + "->" + utf8(fs::read_symlink(entry.path())));
    } else if (fs::is_directory(status)) {
      lines.push_back(relative + "/");
      snapshotInto(root, entry.path(), lines);
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      lines.push_back(relative + "=" + std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
}

}  // namespace

std::string join(const std::string& directory, std::string_view name) {
  return paths::join({directory, name}, platform::pathSeparator());
}

TempDir::TempDir() {
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    fs::path candidate = base / freshName();
    if (!fs::create_directory(candidate)) continue;
    std::u8string text = candidate.make_preferred().u8string();
    path_.assign(text.begin(), text.end());
  }
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  makeRemovable(path_);
  std::error_code ignored;
  fs::remove_all(nativePath(path_), ignored);
}

void writeFile(const std::string& path, std::string_view content) {
  fs::create_directories(nativePath(path).parent_path());
  std::ofstream out(nativePath(path), std::ios::binary | std::ios::trunc);
  out << content;
}

void makeDirectories(const std::string& path) { fs::create_directories(nativePath(path)); }

bool exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(nativePath(path), error));
}

std::vector<std::string> snapshot(const std::string& root) {
  std::vector<std::string> lines;
  snapshotInto(nativePath(root), nativePath(root), lines);
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace fixture
