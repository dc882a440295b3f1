#pragma once
// The file responder: answers a request from the web root, with redirects,
// index pages, listings, content types and errors.
#include <span>
#include <string>
#include <string_view>

#include "platform/reading_at_hand.hpp"
#include "server/answer.hpp"

namespace files {

enum class ResponderMode {
  singleFile,  // exactly the named file
  mounted,     // a request path, with canonical redirects, index pages and listings
};

// Where a mounted request for an existing entry belongs before it is served.
struct CanonicalForm {
  enum Kind { served, redirect, traverseError } kind = served;
  std::string location;  // for redirect: decoded, without the query
};
// A directory asked for without a trailing slash goes to "<last element>/"; a
// file asked for with one goes to "../<last element>", unless nothing names it.
// Redirects are sent percent-encoded, the raw query appended after "?".
CanonicalForm canonicalForm(std::string_view urlPath, bool isDirectory);

// The web root, with what of it can be opened at hand (reading_at_hand.hpp).
struct WebRoot {
  std::string path;
  platform::QuickRoot atHand;
};
WebRoot openWebRoot(std::string path);

// The answer to `request` (its query `rawQuery`) from the entry that `name` (a
// "/"-separated path, percent-decoded) names below `root`. `reply` carries the
// headers set so far; those of a failure are settled by the error rule. In
// mounted mode a file at one of `routePaths`, the paths that other routes answer,
// is not found, however the request spelled it. Never fails: every problem
// becomes an answer. Calls the file system (and on first use the registry), so
// it may wait; the server runs it on its work pool.
server::Answer respondWithFile(const server::Request& request, std::string_view rawQuery, server::Reply reply,
                               const std::string& root, std::string_view name, ResponderMode mode,
                               std::span<const std::string> routePaths = {});

// The same answer where everything it needs is at hand, so that nothing waits
// for a drive: nothing otherwise (a name or bytes not cached, a listing, another
// mount, a system without such calls).
std::optional<server::Answer> respondAtHand(const server::Request& request, std::string_view rawQuery,
                                           server::Reply reply, const WebRoot& root, std::string_view name,
                                           ResponderMode mode, std::span<const std::string> routePaths = {});

}  // namespace files
