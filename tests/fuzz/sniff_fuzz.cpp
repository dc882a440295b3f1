// Content sniffing of a file's first bytes: only 512 of them count, and a type
// found by its signature does not change as more of the file arrives.
#include <string>

#include "http_text/sniff.hpp"
#include "fuzz_check.hpp"

namespace {

constexpr std::string_view kTypes[] = {
    "text/html; charset=utf-8", "text/xml; charset=utf-8", "application/pdf", "application/postscript",
    "text/plain; charset=utf-16be", "text/plain; charset=utf-16le", "text/plain; charset=utf-8", "image/x-icon",
    "image/bmp", "image/gif", "image/webp", "image/png", "image/jpeg", "audio/aiff", "audio/mpeg", "application/ogg",
    "audio/midi", "video/avi", "audio/wave", "video/mp4", "video/webm", "application/vnd.ms-fontobject", "font/ttf",
    "font/otf", "font/collection", "font/woff", "font/woff2", "application/x-gzip", "application/zip",
    "application/x-rar-compressed", "application/wasm", "application/octet-stream"};

bool isKnownType(std::string_view type) {
  for (std::string_view known : kTypes)
    if (known == type) return true;
  return false;
}

bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzzText(data, size);
  std::string_view type = http_text::sniffContentType(bytes);
  FUZZ_CHECK(isKnownType(type));
  FUZZ_CHECK(http_text::sniffContentType(bytes.substr(0, http_text::kSniffLength)) == type);
  if (size == 0) FUZZ_CHECK(type == "text/plain; charset=utf-8");
  // No binary byte at all: never octet-stream.
  bool binary = false;
  for (unsigned char c : bytes.substr(0, http_text::kSniffLength)) binary = binary || isBinaryByte(c);
  if (!binary) FUZZ_CHECK(type != "application/octet-stream");

  // A signature, once matched, holds whatever follows it.
  bool bySignature = type != "text/plain; charset=utf-8" && type != "application/octet-stream";
  if (bySignature) {
    for (std::string_view more : {std::string_view("\0", 1), std::string_view(" "), std::string_view("\x80\xFF<")})
      FUZZ_CHECK(http_text::sniffContentType(std::string(bytes) + std::string(more)) == type);
  }
  return 0;
}
