#include "form.hpp"

#include "http_text/percent.hpp"

namespace relay {
namespace {

bool addPiece(Form& form, std::string_view piece) {
  if (piece.find(';') != std::string_view::npos) return false;
  std::size_t equals = piece.find('=');
  std::optional<std::string> name = http_text::formDecode(piece.substr(0, equals));
  std::optional<std::string> value =
      equals == std::string_view::npos ? std::string() : http_text::formDecode(piece.substr(equals + 1));
  if (!name || !value) return false;
  form[std::move(*name)].push_back(std::move(*value));
  return true;
}

}  // namespace

ParsedForm parseUrlEncoded(std::string_view text) {
  ParsedForm parsed;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    if (!addPiece(parsed.fields, piece)) parsed.malformed = true;
  }
  return parsed;
}

std::optional<std::string> firstValue(const Form& form, const std::string& name) {
  auto found = form.find(name);
  if (found == form.end() || found->second.empty()) return std::nullopt;
  return found->second.front();
}

std::string encodeSorted(const Form& form) {
  std::string out;
  for (const auto& [name, values] : form) {
    for (const std::string& value : values) {
      if (!out.empty()) out += '&';
      http_text::appendFormEncoded(out, name);
      out += '=';
      http_text::appendFormEncoded(out, value);
    }
  }
  return out;
}

}  // namespace relay
