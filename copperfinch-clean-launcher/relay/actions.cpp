#include "actions.hpp"

#include <array>
#include <utility>

#include "form.hpp"
#include "http_text/ascii_case.hpp"

namespace relay {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kActions{{
    {"login", "/user_login.php"},
    {"status", "/update_status.php"},
}};

constexpr std::string_view kCapitalIWithDot = "\xC4\xB0";   // U+0130
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";    // U+212A

}  // namespace

std::string lowerForLookup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::string_view rest = text.substr(i);
    if (rest.starts_with(kCapitalIWithDot)) {
      out += 'i';
      i += kCapitalIWithDot.size();
    } else if (rest.starts_with(kKelvinSign)) {
      out += 'k';
      i += kKelvinSign.size();
    } else {
      out += http_text::asciiLower(text[i++]);
    }
  }
  return out;
}

std::optional<std::string_view> actionPath(std::string_view action) {
  std::string key = lowerForLookup(action);
  for (const auto& [name, path] : kActions)
    if (name == key) return path;
  return std::nullopt;
}

std::string actionFromQuery(std::string_view rawQuery) {
  return firstValue(parseUrlEncoded(rawQuery).fields, "action").value_or("");
}

}  // namespace relay
