// A request target on its way to a file name: split and percent-decoded, routed
// (with the redirect to the normalised path), cleaned into file-system names and
// joined below the web root.
#include <string>
#include <vector>

#include "files/file_responder.hpp"
#include "files/request_path.hpp"
#include "fuzz_check.hpp"
#include "paths.hpp"
#include "server/routes.hpp"

namespace {

constexpr std::string_view kPosixRoot = "/srv/web";
constexpr std::string_view kWindowsRoot = "C:\\Users\\u\\web";

bool hasDotSegment(std::string_view path) {
  return path.find("//") != std::string_view::npos || path.find("/./") != std::string_view::npos ||
         path.find("/../") != std::string_view::npos || path.ends_with("/.") || path.ends_with("/..");
}

std::string joinedElements(const std::vector<std::string>& elements) {
  std::string out;
  for (const std::string& element : elements) out += "/" + element;
  return out.empty() ? "/" : out;
}

// The elements must stay plain names, and the joined path below the root.
void checkElements(const std::vector<std::string>& elements) {
  for (const std::string& element : elements) {
    FUZZ_CHECK(!element.empty() && element != "." && element != "..");
    FUZZ_CHECK(element.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos);
    FUZZ_CHECK(!files::isRefusedElement(element));
  }
  for (auto [root, separator] : {std::pair{kPosixRoot, '/'}, std::pair{kWindowsRoot, '\\'}}) {
    std::string path = files::fileSystemPath(root, elements, separator);
    FUZZ_CHECK(path.starts_with(root));
    FUZZ_CHECK(path.size() == root.size() || path[root.size()] == separator);
    // Nothing for the file system to resolve: the lexical form is the path itself.
    FUZZ_CHECK(paths::normalise(path, separator) == path);
  }
}

std::vector<server::Route> routesWithoutHandlers() {
  return {{"/__copperfinch_health", {}}, {"/__internet_check", {}}, {"/auth-gateway.php", {}},
          {"/wordmap.php", {}},          {"/index.php", {}},        {"/", {}}};
}

void checkCanonicalForm(std::string_view urlPath) {
  for (bool isDirectory : {false, true}) {
    files::CanonicalForm form = files::canonicalForm(urlPath, isDirectory);
    if (form.kind != files::CanonicalForm::redirect) continue;
    // A relative location: no scheme, no host, nothing above the directory but "..".
    FUZZ_CHECK(!form.location.empty() && form.location[0] != '/');
    FUZZ_CHECK(form.location.find(':') == std::string::npos);
    std::string_view name = form.location;
    if (name.starts_with("../")) name.remove_prefix(3);
    if (name.ends_with("/")) name.remove_suffix(1);
    FUZZ_CHECK(!name.empty() && name.find('/') == std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view target = fuzzText(data, size);
  static const std::vector<server::Route> routes = routesWithoutHandlers();

  server::Target parsed = server::parseTarget(target);
  if (!parsed.valid) return 0;
  FUZZ_CHECK(parsed.path.starts_with("/"));

  std::string normalised = server::normaliseRequestPath(parsed.path);
  FUZZ_CHECK(normalised.starts_with("/") && !hasDotSegment(normalised));
  FUZZ_CHECK(server::normaliseRequestPath(normalised) == normalised);
  FUZZ_CHECK(parsed.path.ends_with("/") == normalised.ends_with("/") || normalised == "/");

  server::RouteDecision decision = server::decideRoute(routes, target, "127.0.0.1", true);
  if (decision.kind == server::RouteDecision::redirect) {
    // Following the redirect lands on a route at once: no loop, same path, same query.
    FUZZ_CHECK(decision.location.starts_with("/") && !decision.location.starts_with("//"));
    server::RouteDecision next = server::decideRoute(routes, decision.location, "127.0.0.1", true);
    FUZZ_CHECK(next.kind == server::RouteDecision::route);
    FUZZ_CHECK(next.path == normalised);
    FUZZ_CHECK(next.rawQuery == parsed.rawQuery);
  } else if (decision.kind == server::RouteDecision::route) {
    FUZZ_CHECK(decision.path == parsed.path && decision.path == normalised);
    FUZZ_CHECK(decision.routeIndex < routes.size());
  }

  // The file responder cleans the decoded path again, whatever the route table did.
  for (std::string_view path : {std::string_view(parsed.path), std::string_view(normalised)}) {
    std::optional<std::vector<std::string>> elements = files::fileElements(path);
    if (!elements) continue;
    checkElements(*elements);
    std::string last = files::lastElement(path);
    FUZZ_CHECK(!last.empty() && (last == "/" || last.find('/') == std::string::npos));
  }
  // A path that needs no cleaning names exactly its own elements. Only such a
  // path reaches the file responder's redirects.
  if (std::optional<std::vector<std::string>> elements = files::fileElements(normalised)) {
    checkCanonicalForm(normalised);
    std::string joined = joinedElements(*elements);
    if (normalised.size() > 1 && normalised.ends_with("/")) joined += "/";
    FUZZ_CHECK(joined == normalised);
  }
  return 0;
}
