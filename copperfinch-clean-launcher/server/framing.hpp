#pragma once
// How a reply's body is delimited on the wire, decided from plain values, and the
// chunked coding's bytes: the one place for both.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

struct Framing {
  enum Kind {
    none,    // no body and no length (1xx, 204, 304)
    length,  // "Content-Length"
    chunks,  // "Transfer-Encoding: chunked"
    close,   // the body ends with the connection
  } kind = length;
  std::optional<std::uint64_t> contentLength;  // for `length`
  bool sendsBody = true;                       // false for HEAD and for `none`
};

// `length` is the body's when known in advance; `http11` whether the request was
// HTTP/1.1 or later (only then may a reply be chunked).
Framing frameReply(unsigned status, std::optional<std::uint64_t> length, bool isHead, bool http11);

// The chunked coding of a stream, written as it goes: a chunk's closing CRLF
// rides with whatever follows it, so that each piece leaves in one write of a
// prefix and the piece's own bytes.
struct ChunkWriter {
  bool chunkOpen = false;  // a chunk's bytes went out, its closing CRLF not yet
};
// What goes before `size` bytes of a piece (nothing for an empty one).
std::string chunkPrefix(ChunkWriter& writer, std::size_t size);
// What closes the body after the last piece.
std::string_view chunkEnd(const ChunkWriter& writer);

}  // namespace server
