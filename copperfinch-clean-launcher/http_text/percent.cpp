/*
 * Converts between raw bytes and their "%XX" spelling. Whole-string decoding runs through one loop
 * with a switch for "+", while form pieces have their own loop that also finds the split between
 * name and value. Encoding for paths and request targets shares a template that differs only in
 * which bytes stay; form encoding looks bytes up in a table built at compile time, so that
 * measuring and writing agree. Decoders reject a malformed escape rather than copy it through, and
 * nothing is kept between calls.
 */
#include "percent.hpp"

#include <array>

namespace http_text {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Gives -1 for anything but a hexadecimal digit, which callers must test before combining two
// values.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decoding never lengthens the text, so `out` needs room for text.size() bytes.
std::optional<std::size_t> decodeInto(std::string_view text, bool plusIsSpace, char* out) {
  char* next = out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plusIsSpace) {
      *next++ = ' ';
    } else if (text[i] != '%') {
      *next++ = text[i];
    } else {
      // Both digits must lie inside the text: "%4" has size 2 and is refused at i = 0, "%41" has
      // size 3 and gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      *next++ = static_cast<char>(high * 16 + low);
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    }
  }
  return static_cast<std::size_t>(next - out);
}

std::optional<std::string> decode(std::string_view text, bool plusIsSpace) {
  // Sized for the worst case, then cut to what was written: "a%20b" starts with 5 bytes and ends
  // with 3.
  std::string out(text.size(), '\0');
  std::optional<std::size_t> size = decodeInto(text, plusIsSpace, out.data());
  if (!size) return std::nullopt;
  out.resize(*size);
  return out;
}

// The byte must be unsigned: shifting a negative char would give an index outside kHex.
void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

constexpr bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// What a byte of a form's name or value becomes when it is a single byte: itself
// when unreserved, "+" for a space; 0 where it becomes "%XX".
constexpr std::array<char, 256> kFormSingleByte = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c)
    if (isUnreserved(static_cast<unsigned char>(c))) table[c] = static_cast<char>(c);
  // A space is not unreserved, so the loop left it at 0. Byte 0 also stays 0 and is escaped, so
  // the marker is never mistaken for a character.
  table[' '] = '+';
  return table;
}();

// "%" is not kept, so text that is already encoded gets encoded again: "%20" becomes "%2520".
bool staysInPath(unsigned char c) {
  return isUnreserved(c) || std::string_view("$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

// "%" passes, so existing escapes survive and a second run changes nothing.
bool mayStandInTarget(unsigned char c) {
  return c > 0x20 && c < 0x7F && std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
}

template <typename Stays>
std::string encodeUnless(std::string_view text, Stays stays) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (stays(c))
      out += static_cast<char>(c);
    else
      appendEscaped(out, c);
  }
  return out;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) { return decode(text, false); }

std::optional<std::string> formDecode(std::string_view text) { return decode(text, true); }

std::string percentEncodePath(std::string_view path) { return encodeUnless(path, staysInPath); }

std::optional<FormPiece> formDecodePiece(std::string_view piece, char* out) {
  // One pass, as a large form holds a great many small pieces.
  constexpr std::size_t kNoName = std::string_view::npos;
  char* next = out;
  std::size_t nameSize = kNoName;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    if (c == '%') {
      if (i + 2 >= piece.size()) return std::nullopt;
      int high = hexValue(piece[i + 1]), low = hexValue(piece[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      *next++ = static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+') {
      *next++ = ' ';
    } else if (c == '=' && nameSize == kNoName) {
      // Counts decoded bytes, and the "=" itself is not written, so the value follows the name
      // directly. "a%3Db=c" writes "a=bc" with sizes 3 and 1: an escaped "=" does not split, and
      // later plain ones belong to the value.
      nameSize = static_cast<std::size_t>(next - out);
    } else if (c == ';') {
      return std::nullopt;
    } else {
      *next++ = c;
    }
  }
  std::size_t size = static_cast<std::size_t>(next - out);
  // Without "=" the whole piece is the name; an empty piece gives two zero sizes.
  if (nameSize == kNoName) return FormPiece{size, 0};
  return FormPiece{nameSize, size - nameSize};
}

std::size_t formEncodedSize(std::string_view text) {
  std::size_t size = 0;
  // Must count just what writeFormEncoded writes, or callers' buffers will not fit: "a b&" counts
  // 1 + 1 + 1 + 3 = 6 for "a+b%26".
  for (unsigned char c : text) size += kFormSingleByte[c] != 0 ? 1 : 3;
  return size;
}

char* writeFormEncoded(char* out, std::string_view text) {
  for (unsigned char c : text) {
    char single = kFormSingleByte[c];
    if (single != 0) {
      *out++ = single;
    } else {
      *out++ = '%';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 0x0F];
    }
  }
  return out;
}

void appendFormEncoded(std::string& out, std::string_view text) {
  std::size_t had = out.size();
  // Grows once, then fills the new tail. The resize may move the buffer, so `text` must not point
  // into `out`.
  out.resize(had + formEncodedSize(text));
  writeFormEncoded(out.data() + had, text);
}

std::string escapeTargetBytes(std::string_view text) { return encodeUnless(text, mayStandInTarget); }

}  // namespace http_text
