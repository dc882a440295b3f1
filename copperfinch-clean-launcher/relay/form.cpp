#include "form.hpp"

namespace relay {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space and "%XX" a byte; a "%" without two hex digits fails the piece.
std::optional<std::string> unescapeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

bool addPiece(Form& form, std::string_view piece) {
  if (piece.find(';') != std::string_view::npos) return false;
  std::size_t equals = piece.find('=');
  std::optional<std::string> name = unescapeComponent(piece.substr(0, equals));
  std::optional<std::string> value =
      equals == std::string_view::npos ? std::string() : unescapeComponent(piece.substr(equals + 1));
  if (!name || !value) return false;
  form[std::move(*name)].push_back(std::move(*value));
  return true;
}

bool staysInComponent(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void appendEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (staysInComponent(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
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
      appendEncoded(out, name);
      out += '=';
      appendEncoded(out, value);
    }
  }
  return out;
}

}  // namespace relay
