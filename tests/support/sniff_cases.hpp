/*
 * Builds a table of named byte strings, each paired with the content type that sniffing it should
 * give. Written-out cases come first, with near misses beside the signatures they resemble, and a
 * loop then appends one case for each HTML tag. The table is built afresh on each call, so a
 * caller may change its copy.
 */
#pragma once
// Data whose sniffed type is known: at least one case per rule, and near misses.
#include <string>
#include <string_view>
#include <vector>

namespace files_test {

struct SniffCase {
  std::string name;  // a file name without extension, for fixtures
  // May hold zero bytes, so its length has to come from size() and not from a terminator.
  std::string data;
  std::string type;
};

// Keeps zero bytes that lie within the view, as the view carries its own length.
inline std::string bytes(std::string_view text) { return std::string(text); }

inline std::vector<SniffCase> sniffCases() {
  using namespace std::string_literals;
  using namespace std::string_view_literals;
  const std::string html = "text/html; charset=utf-8", text = "text/plain; charset=utf-8";
  // Expected where data matches no signature and holds a byte that text does not, such as a zero
  // byte or a vertical tab; an escape byte still counts as text.
  const std::string binary = "application/octet-stream";
  // The s suffix keeps zero bytes that a plain literal would end at, and some literals are split
  // so that a letter such as the f of ftyp is not read as part of the hex escape before it. The
  // MP4 cases start with a big-endian box size: 0x10 is 16 and fits the 16 bytes given, 0x20
  // claims more than there are, and 0x11 is no multiple of four. In mp4-minor-only the brand sits
  // in bytes 12 to 15, the minor version, which does not count.
  std::vector<SniffCase> cases = {
      {"doctype-upper", "<!DOCTYPE HTML><title>x</title>", html},
      {"doctype-lower", " \t\r\n\x0C<!doctype html>\n<p>x", html},
      {"doctype-no-end", "<!DOCTYPE HTML", text},
      {"p-tag-unended", "<p", text},
      {"pre-tag", "<pre>x</pre>", text},  // "<P" must be followed by a space or ">"
      {"xml", "<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"xml-after-space", "\n  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7\n%\xE2\xE3", "application/pdf"},
      {"pdf-after-space", " %PDF-1.7", text},  // white space is skipped only for markup
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"utf16be", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf16be-short", "\xFE\xFFh", text},
      {"utf16le", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf8-bom", "\xEF\xBB\xBFhello", text},
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"bmp", "BM\x36\x00", "image/bmp"},
      {"gif87", "GIF87a\x01\x00", "image/gif"},
      {"gif89", "GIF89a\x01\x00", "image/gif"},
      {"gif88", "GIF88a", text},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"aiff", "FORM\x00\x00\x00\x10" "AIFFCOMM"s, "audio/aiff"},
      {"mpeg", "ID3\x03\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"ogg-wrong", "OggS\x01\x02"s, binary},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"avi", "RIFF\x24\x00\x00\x00" "AVI LIST"s, "video/avi"},
      {"wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"mp4-major", "\x00\x00\x00\x10" "ftypmp42\x00\x00\x00\x00"s, "video/mp4"},
      {"mp4-compatible", "\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00" "isommp41"s, "video/mp4"},
      {"mp4-minor-only", "\x00\x00\x00\x10" "ftypisommp42"s, binary},
      {"mp4-box-too-big", "\x00\x00\x00\x20" "ftypmp42\x00\x00\x00\x00"s, binary},
      {"mp4-box-odd", "\x00\x00\x00\x11" "ftypmp42\x00\x00\x00\x00\x00"s, binary},
      {"webm", "\x1A\x45\xDF\xA3\x01\x00"s, "video/webm"},
      {"fontobject", std::string(34, 'x') + "LP", "application/vnd.ms-fontobject"},
      {"fontobject-short", std::string(33, 'x') + "LP", text},
      {"ttf", "\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"otf", "OTTO\x00\x10"s, "font/otf"},
      {"collection", "ttcf\x00\x01"s, "font/collection"},
      {"woff", "wOFF\x00\x01"s, "font/woff"},
      {"woff2", "wOF2\x00\x01"s, "font/woff2"},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"rar4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"rar5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"wasm", "\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
      {"plain", "hello, world\n", text},
      {"empty", "", text},
      {"escape-is-text", "\x1B[1mbold\x1B[0m", text},
      {"nul-byte", "ab\x00" "cd"s, binary},
      {"vertical-tab", "a\x0B" "b", binary},
      {"past-512-ignored", std::string(512, 'a') + "\x00"s, text},
      {"markup-past-512", std::string(512, ' ') + "<html>", text},
  };
  // Mixed upper and lower case shows that tags match whatever their case.
  for (std::string_view tag : {"<HTML"sv, "<head"sv, "<Script"sv, "<IFRAME"sv, "<h1"sv, "<DIV"sv, "<font"sv, "<TABLE"sv,
                               "<a"sv, "<STYLE"sv, "<title"sv, "<B"sv, "<body"sv, "<BR"sv, "<p"sv, "<!--"sv}) {
    // The number is the table's size before the push, which keeps names unique. With 55 cases
    // above, the first is tag-55.
    std::string name = "tag-" + std::to_string(cases.size());
    // The size grows by one each round, so the endings alternate between the two allowed after a
    // tag: 55 is odd and gives <HTML>, 56 is even and gives <head x>. Adding a case above shifts
    // the numbers and swaps the endings.
    cases.push_back({name, std::string(tag) + (cases.size() % 2 ? ">" : " x>"), html});
  }
  return cases;
}

}  // namespace files_test
