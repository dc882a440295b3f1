// The POSIX stand-in has no registry: the built-in content types are all there is.
#include "registered_content_types.hpp"

namespace platform {

std::vector<std::pair<std::string, std::string>> registryContentTypes() { return {}; }

}  // namespace platform
