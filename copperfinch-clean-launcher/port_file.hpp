#pragma once
// The port file: the running local server's port as bare decimal digits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace port_file {

// The port that file content names: white space trimmed, then a decimal integer
// with optional sign and leading zeros. Anything else, or a value that does not
// fit 64 bits, gives 0.
std::int64_t parse(std::string_view content);

// True when the trimmed content is exactly the decimal form of `port`.
bool namesPort(std::string_view content, std::int64_t port);

// The most a port file may hold: a sign, the 19 digits of the largest port the
// parser takes, and white space around them. Anything longer names no port.
inline constexpr std::size_t kLongestContent = 64;

// The file read without waiting on whatever lies at the path. Unless `fits`, the
// file names no port: a FIFO, a device, a directory, a file too long for a port.
platform::SmallFile read(const std::string& path);

// The port the file names at this moment, or 0 (none, unreadable, not a port).
std::int64_t namedPort(const std::string& path);

// Writes the port's digits, no line end, replacing the file whole: a reader sees
// the old content or the new. False when the file cannot be written.
bool write(const std::string& path, std::int64_t port);

// Removes the file if, and only if, it still names `port`.
void removeIfNamesPort(const std::string& path, std::int64_t port);

}  // namespace port_file
