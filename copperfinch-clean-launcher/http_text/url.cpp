/*
 * Turns address text into its parts and back, and works out what a relative reference means
 * against a base address. Both entry points drop the fragment first; references with a scheme or a
 * leading "//" go through the full parser, others copy the base and replace only its target. Paths
 * lose their dot segments before the bytes that cannot stand in a target are escaped. A target is
 * one string, so path and query are split again when needed, with a missing query kept distinct
 * from an empty one.
 */
#include "url.hpp"

#include <vector>

#include "ascii_case.hpp"
#include "host_port.hpp"
#include "percent.hpp"

namespace http_text {
namespace {

bool isSchemeChar(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// The scheme of a reference, or nothing when it is relative (RFC 3986 section 4.2).
std::optional<std::string_view> schemeOf(std::string_view text) {
  std::size_t colon = text.find(':');
  // The first colon must follow scheme characters only, so "/a:b" is relative: its "/" is no
  // scheme character.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (!isSchemeChar(text[i], i == 0)) return std::nullopt;
  return text.substr(0, colon);
}

bool isHostChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool validHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // At least one character must stand between the brackets, so "[]" is refused. The next line
    // checks the characters only, not the shape of the address.
    if (host.size() < 3 || host.back() != ']') return false;
    return host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  }
  for (char c : host)
    if (!isHostChar(c)) return false;
  return true;
}

// "host[:port]"; an empty port is the scheme's default (RFC 3986 section 3.2.3),
// port 0 is no port to connect to.
bool takeAuthority(std::string_view authority, Url& url) {
  std::optional<HostAndPort> split = splitHostPort(authority);
  if (!split || !validHost(split->host)) return false;
  url.host = asciiLower(split->host);
  // Set before the port is looked at, so an empty port returns with the default and portGiven
  // still false.
  url.port = url.scheme == "https" ? 443 : 80;
  if (split->port.empty()) return true;
  std::optional<std::uint16_t> port = portNumber(split->port);
  if (!port || *port == 0) return false;
  url.port = *port;
  url.portGiven = true;
  return true;
}

// Without "#" find gives npos, and substr then returns the whole text.
std::string_view withoutFragment(std::string_view text) { return text.substr(0, text.find('#')); }

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view path) {
  // Holds views into `path`, one per segment, so ".." can simply drop the last. "/a/b/../c/."
  // keeps a and c and gives "/a/c/".
  std::vector<std::string_view> kept;
  bool trailingSlash = false;
  std::size_t start = path.starts_with('/') ? 1 : 0;
  // Equality is allowed because after a final "/" start equals the size, and the empty segment
  // found there preserves that slash: "/a/" keeps "a" and "".
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    bool last = slash == std::string_view::npos;
    // A dot segment at the end names a directory, so the result must end in "/" though the segment
    // is dropped.
    trailingSlash = last && (segment == "." || segment == "..");
    if (segment == "..") {
      // A ".." with nothing left to drop is ignored: "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (std::string_view segment : kept) out += "/" + std::string(segment);
  if (trailingSlash || out.empty()) out += '/';
  return out;
}

std::pair<std::string_view, std::optional<std::string_view>> splitQuery(std::string_view text) {
  std::size_t question = text.find('?');
  // No query differs from an empty one: "/a" gives nothing here, "/a?" an empty text, so its "?"
  // is written back.
  if (question == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, question), text.substr(question + 1)};
}

std::string mergePaths(const Url& base, std::string_view path) {
  // The query goes first, since a "/" in it would be taken for the last one of the path. With base
  // "/a/b?x=/y", "c" gives "/a/c".
  std::string_view basePath = splitQuery(base.target).first;
  return std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(path);
}

}  // namespace

std::optional<Url> parseUrl(std::string_view text) {
  text = withoutFragment(text);
  std::optional<std::string_view> scheme = schemeOf(text);
  if (!scheme) return std::nullopt;
  Url url;
  url.scheme = asciiLower(*scheme);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  text.remove_prefix(scheme->size() + 1);
  if (!text.starts_with("//")) return std::nullopt;
  text.remove_prefix(2);
  std::size_t authorityEnd = text.find_first_of("/?");
  std::string_view authority = text.substr(0, authorityEnd);
  // The "@" is looked for only in the authority, so one in the path or query is allowed.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  if (!takeAuthority(authority, url)) return std::nullopt;
  std::string_view rest = authorityEnd == std::string_view::npos ? std::string_view() : text.substr(authorityEnd);
  auto [path, query] = splitQuery(rest);
  // "%" passes the escaping unchanged, so escapes already in the address are not doubled.
  url.target = escapeTargetBytes(path.empty() ? "/" : removeDotSegments(path));
  if (query) url.target += "?" + escapeTargetBytes(*query);
  return url;
}

std::string formatUrl(const Url& url) {
  std::string out = url.scheme + "://" + url.host;
  if (url.portGiven) out += ":" + std::to_string(url.port);
  return out + url.target;
}

std::optional<Url> resolveReference(const Url& base, std::string_view reference) {
  reference = withoutFragment(reference);
  // A scheme makes the reference absolute, so the base plays no part, and one other than http or
  // https yields nothing.
  if (schemeOf(reference)) return parseUrl(reference);
  if (reference.starts_with("//")) return parseUrl(base.scheme + ":" + std::string(reference));
  Url url = base;
  auto [path, query] = splitQuery(reference);
  // Split from base.target rather than url.target, because url.target is overwritten before
  // baseQuery is read.
  auto [basePath, baseQuery] = splitQuery(base.target);
  // Against "/a/b?x", the reference "?y" keeps the path and gives "/a/b?y", "/c" gives "/c" and
  // "c" gives "/a/c".
  std::string newPath = path.empty() ? std::string(basePath)
                        : path.starts_with('/') ? removeDotSegments(path)
                                                : removeDotSegments(mergePaths(base, path));
  url.target = escapeTargetBytes(newPath);
  // The base's query survives only when the reference has neither path nor query: "" gives
  // "/a/b?x" again, while "?" replaces the query with an empty one.
  std::optional<std::string_view> newQuery = path.empty() && !query ? baseQuery : query;
  if (newQuery) url.target += "?" + escapeTargetBytes(*newQuery);
  return url;
}

std::string bareHost(std::string_view host) {
  // The size test keeps a lone "[" from reaching the subtraction; a host without both brackets is
  // returned as it is.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace http_text
