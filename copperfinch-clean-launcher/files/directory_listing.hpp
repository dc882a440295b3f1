#pragma once
// The page that lists a directory without an index page.
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_reading.hpp"

namespace files {

// "&", "<", ">", the double quote and the apostrophe as character references.
std::string escapeHtml(std::string_view text);

// The listing page: the entries sorted by name, comparing bytes, each a link
// whose target is its name percent-encoded as a URL path, a directory's name with
// "/" added; in the page the target is escaped as text is, so that an HTML
// parser hands the browser exactly the encoded name.
std::string directoryListingPage(std::vector<platform::DirectoryEntry> entries);

}  // namespace files
