#pragma once
// What only the POSIX tests build: trees too deep to name by one path, and mounts
// that vanish with the child process that made them.
#include <functional>
#include <string>

namespace fixture {

// Makes below `root` a chain of `depth` directories all called `name`, each holding
// "level.txt", working from one opened directory to the next so that the chain's
// full paths may be longer than the system takes. False when it could not.
bool makeDeepChain(const std::string& root, const std::string& name, int depth);

// Removes whatever is left of such a chain, the same way; `root` itself stays.
void removeDeepChain(const std::string& root, const std::string& name, int depth);

// Runs `check` (a failure description, or "" on success) in a child process with a
// mount namespace of its own whose mounts do not reach the rest of the system; they
// go away with the child. "skip: <reason>" when the system refuses that.
std::string runWithPrivateMounts(const std::function<std::string()>& check);

// Mounts `source` (a directory) at `target` as a bind mount, or, with an empty
// source, a fresh tmpfs. "" on success, else why not (with "skip: " when mounting is
// not permitted at all).
std::string mountAt(const std::string& source, const std::string& target);

}  // namespace fixture
