#include "directory_listing.hpp"

#include <algorithm>

#include "http_text/percent.hpp"

namespace files {

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string directoryListingPage(std::vector<platform::DirectoryEntry> entries) {
  // std::string compares as unsigned bytes, so names in UTF-8 sort by code point.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::string page = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const platform::DirectoryEntry& entry : entries) {
    std::string name = entry.isDirectory ? entry.name + "/" : entry.name;
    // The encoding keeps "&", which the attribute would otherwise read as the
    // start of a character reference ("&colon;" is ":").
    page += "<a href=\"" + escapeHtml(http_text::percentEncodePath(name)) + "\">" + escapeHtml(name) + "</a>\n";
  }
  page += "</pre>\n";
  return page;
}

}  // namespace files
