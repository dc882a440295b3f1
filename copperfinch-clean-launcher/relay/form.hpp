#pragma once
// URL-encoded forms: reading them by the local server's rules and writing them
// with sorted names. Pure functions of bytes.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// Field names to their values, in the order the values came. std::map orders
// std::string keys by unsigned bytes, which is the order the encoder needs.
using Form = std::map<std::string, std::vector<std::string>>;

// The most body a form may have; one byte more is an error.
inline constexpr std::size_t kMaxFormBytes = 10 * 1024 * 1024;

// A parse that keeps the well-formed pieces and remembers whether any piece was
// malformed (contained ";" or a "%" without two hexadecimal digits).
struct ParsedForm {
  Form fields;
  bool malformed = false;
};
ParsedForm parseUrlEncoded(std::string_view text);

// The first value of `name`, or nothing.
std::optional<std::string> firstValue(const Form& form, const std::string& name);

// Names in byte order, each value a "name=value" pair of its own, joined by "&".
// Letters, digits and "-_.~" stay, a space becomes "+", every other byte "%XX".
std::string encodeSorted(const Form& form);

}  // namespace relay
