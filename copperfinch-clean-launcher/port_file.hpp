#pragma once
// The port file: the running local server's port as bare decimal digits.
#include <cstdint>
#include <string>
#include <string_view>

namespace port_file {

// The port that file content names: white space trimmed, then a decimal integer
// with optional sign and leading zeros. Anything else, or a value that does not
// fit 64 bits, gives 0.
std::int64_t parse(std::string_view content);

// True when the trimmed content is exactly the decimal form of `port`.
bool namesPort(std::string_view content, std::int64_t port);

// Writes the port's digits, no line end. False when the file cannot be written.
bool write(const std::string& path, std::int64_t port);

// Removes the file if, and only if, it still names `port`.
void removeIfNamesPort(const std::string& path, std::int64_t port);

}  // namespace port_file
