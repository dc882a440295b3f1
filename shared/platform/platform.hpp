#pragma once
// The one interface between our code and the operating system. Texts and paths are
// UTF-8 here; only the win32 implementation sees UTF-16. The POSIX stand-in exists
// for development and tests (see DEVELOPERS.md); Windows is the product.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The separator that paths of this platform are joined with.
char pathSeparator();

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> environmentValue(const std::string& name);

// A modal message box without owner window. Returns the button code that closed
// it, or 0 when no box could be shown. "MessageBoxW" is looked up at each call.
int messageBox(std::string_view caption, std::string_view text, unsigned flags);

// GetSystemMetrics(index), looked up at each call; 0 when unknown.
std::int64_t systemMetric(int index);

// What the file system says about a path; links are followed.
enum class FsError { none, notFound, accessDenied, other };
struct PathStatus {
  FsError error = FsError::other;
  bool isDirectory = false;
};
PathStatus pathStatus(const std::string& path);

// Creates the directory and its missing parents (mode 0755 where modes exist).
bool createDirectories(const std::string& path);
std::optional<std::string> readWholeFile(const std::string& path);
// Creates or truncates the file (mode 0644 where modes exist) and writes it whole.
bool writeWholeFile(const std::string& path, std::string_view bytes);
bool removeFile(const std::string& path);

// Searches the program search path for a program name the way the system's own
// launcher would, refusing matches in the current directory and through relative
// entries. Gives the full path, or nothing.
std::optional<std::string> findProgramInPath(const std::string& name);

// The argument list that opens a URL in the user's default browser.
std::vector<std::string> urlHandlerArguments(const std::string& url);

// Starts a program detached: hidden, with the null device as its standard
// handles and nothing else inherited, never waited for. `program` is a full path;
// `arguments[0]` names the program. True once the process exists.
bool startDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace platform
