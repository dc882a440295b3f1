/*
 * Guesses a media type from the first bytes of some data by trying rules in a fixed order, where
 * the first hit wins. Markup is tested after leading white space, then one table of byte
 * signatures, the MP4 box check and a second table, all from the very first byte. What remains is
 * text unless it holds a binary control byte. The order is part of the result, so a rule that
 * moves can change the answer for data that fits several. Results are views of string literals and
 * outlive the data passed in.
 */
#include "sniff.hpp"

#include <array>
#include <cstdint>

#include "ascii_case.hpp"

namespace http_text {
namespace {

using namespace std::string_view_literals;

bool isWhiteSpace(char c) { return c == '\t' || c == '\n' || c == '\x0C' || c == '\r' || c == ' '; }

std::string_view skipWhiteSpace(std::string_view data) {
  while (!data.empty() && isWhiteSpace(data.front())) data.remove_prefix(1);
  return data;
}

// A pattern where "?" stands for any byte; the data must be at least `minimum`
// bytes long.
struct Signature {
  // Patterns are written as "..."sv so that their length counts embedded zero bytes; built from a
  // plain pointer, "\x00\x01\x00\x00" would end up empty and match everything.
  std::string_view pattern;
  std::string_view type;
  // Zero asks for nothing beyond the pattern's length. The byte order marks ask for 4, so a file
  // of only FE FF falls through to the later rules.
  std::size_t minimum = 0;
};

bool matches(std::string_view data, const Signature& signature) {
  // The length test comes first because the loop indexes data by the pattern's positions.
  if (data.size() < signature.pattern.size() || data.size() < signature.minimum) return false;
  for (std::size_t i = 0; i < signature.pattern.size(); ++i)
    if (signature.pattern[i] != '?' && signature.pattern[i] != data[i]) return false;
  return true;
}

// The tag must be followed by a space or ">" (a tag-terminating byte).
bool startsWithHtmlTag(std::string_view data) {
  static constexpr std::array kTags = {"<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv,
                                       "<H1"sv, "<DIV"sv, "<FONT"sv, "<TABLE"sv, "<A"sv, "<STYLE"sv,
                                       "<TITLE"sv, "<B"sv, "<BODY"sv, "<BR"sv, "<P"sv, "<!--"sv};
  for (std::string_view tag : kTags) {
    // Strictly longer is needed, as the byte after the tag is read next: "<p" alone does not
    // count, "<p>" does.
    if (data.size() <= tag.size() || !startsWithIgnoringCase(data, tag)) continue;
    // A wrong following byte only rules out this tag: "<body>" fails at "<B" because of the "o",
    // and matches later at "<BODY".
    if (data[tag.size()] == ' ' || data[tag.size()] == '>') return true;
  }
  return false;
}

// Signatures in their order of precedence, after the HTML and XML rules. A "?"
// in a pattern is never a literal byte of these signatures.
constexpr std::array kSignatures = {
    Signature{"%PDF-"sv, "application/pdf"sv},
    Signature{"%!PS-Adobe-"sv, "application/postscript"sv},
    Signature{"\xFE\xFF"sv, "text/plain; charset=utf-16be"sv, 4},
    Signature{"\xFF\xFE"sv, "text/plain; charset=utf-16le"sv, 4},
    Signature{"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"sv, 4},
    Signature{"\x00\x00\x01\x00"sv, "image/x-icon"sv},
    Signature{"\x00\x00\x02\x00"sv, "image/x-icon"sv},
    Signature{"BM"sv, "image/bmp"sv},
    Signature{"GIF87a"sv, "image/gif"sv},
    Signature{"GIF89a"sv, "image/gif"sv},
    Signature{"RIFF????WEBPVP"sv, "image/webp"sv},
    Signature{"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"sv},
    Signature{"\xFF\xD8\xFF"sv, "image/jpeg"sv},
    Signature{"FORM????AIFF"sv, "audio/aiff"sv},
    Signature{"ID3"sv, "audio/mpeg"sv},
    Signature{"OggS\x00"sv, "application/ogg"sv},
    Signature{"MThd\x00\x00\x00\x06"sv, "audio/midi"sv},
    Signature{"RIFF????AVI "sv, "video/avi"sv},
    Signature{"RIFF????WAVE"sv, "audio/wave"sv},
};

// Kept apart from the first table because the MP4 check runs between them. In the last entry the
// literal is split since "\x00a" would be read as a single hexadecimal escape.
constexpr std::array kLaterSignatures = {
    Signature{"\x1A\x45\xDF\xA3"sv, "video/webm"sv},
    Signature{"??????????????????????????????????LP"sv, "application/vnd.ms-fontobject"sv},
    Signature{"\x00\x01\x00\x00"sv, "font/ttf"sv},
    Signature{"OTTO"sv, "font/otf"sv},
    Signature{"ttcf"sv, "font/collection"sv},
    Signature{"wOFF"sv, "font/woff"sv},
    Signature{"wOF2"sv, "font/woff2"sv},
    Signature{"\x1F\x8B\x08"sv, "application/x-gzip"sv},
    Signature{"PK\x03\x04"sv, "application/zip"sv},
    Signature{"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"sv},
    Signature{"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"sv},
    Signature{"\x00" "asm"sv, "application/wasm"sv},
};

std::uint32_t bigEndian32(std::string_view data) {
  std::uint32_t value = 0;
  // The cast stops bytes from 0x80 up from being sign-extended over the higher bits. 00 00 00 18
  // gives 24. The caller guarantees four bytes.
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(data[i]);
  return value;
}

// An ISO base media file whose "ftyp" box names an "mp4" brand: the major brand at
// 8, or a compatible brand from 16 on (12 holds the minor version).
bool isMp4(std::string_view data) {
  // Size, "ftyp" and major brand take 4 bytes each.
  if (data.size() < 12) return false;
  std::uint32_t boxSize = bigEndian32(data);
  // The box must end within the bytes at hand, which keeps the offsets below in range. A size of 0
  // passes here, but the loop then never runs.
  if (boxSize % 4 != 0 || boxSize > data.size() || data.substr(4, 4) != "ftyp") return false;
  for (std::uint32_t offset = 8; offset < boxSize; offset += 4) {
    // A box of 24 bytes is checked at 8, 16 and 20. Three characters are compared, so "mp41" and
    // "mp42" both match.
    if (offset != 12 && data.substr(offset, 3) == "mp4") return true;
  }
  return false;
}

bool isBinaryByte(unsigned char c) {
  // Left out are tab, line feed, form feed, carriage return and escape (0x1B), which occur in
  // text. Bytes from 0x80 up count as text too, so UTF-8 passes.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

bool looksLikeText(std::string_view data) {
  for (char c : skipWhiteSpace(data))
    if (isBinaryByte(static_cast<unsigned char>(c))) return false;
  // Empty data gets here as well, so an empty file is reported as plain text.
  return true;
}

template <std::size_t N>
std::string_view firstMatch(std::string_view data, const std::array<Signature, N>& signatures) {
  for (const Signature& signature : signatures)
    if (matches(data, signature)) return signature.type;
  // Empty means no match; callers test for it before going on.
  return {};
}

}  // namespace

std::string_view sniffContentType(std::string_view firstBytes) {
  std::string_view data = firstBytes.substr(0, kSniffLength);
  // Only the two markup tests use this view; signatures must stand at the very start.
  std::string_view afterWhiteSpace = skipWhiteSpace(data);
  if (startsWithHtmlTag(afterWhiteSpace)) return "text/html; charset=utf-8";
  // Unlike the HTML tags, this is compared with case.
  if (afterWhiteSpace.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (std::string_view type = firstMatch(data, kSignatures); !type.empty()) return type;
  if (isMp4(data)) return "video/mp4";
  if (std::string_view type = firstMatch(data, kLaterSignatures); !type.empty()) return type;
  if (looksLikeText(data)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace http_text
