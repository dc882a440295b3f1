/*
 * Inflates a gzip body in bounded steps: decode works through the bytes last fed, returns as soon
 * as it has output, and asks for input once they are used up. The zlib stream and its input buffer
 * live in Stream, so a member may span several feeds.
 */
#include "gzip_decoder.hpp"

#include <zlib.h>

namespace https {

struct GzipDecoder::Stream {
  z_stream z{};
  bool ready = false;
  std::string input;
  bool betweenMembers = true;  // nothing of a member read yet, or the last one ended
};

GzipDecoder::GzipDecoder() : stream_(std::make_unique<Stream>()) {
  // 16 + MAX_WBITS: a gzip wrapper, not zlib's own.
  stream_->ready = inflateInit2(&stream_->z, 16 + MAX_WBITS) == Z_OK;
}

GzipDecoder::~GzipDecoder() {
  if (stream_->ready) inflateEnd(&stream_->z);
}

void GzipDecoder::feed(std::string_view raw) {
  Stream& s = *stream_;
  // zlib reads straight from this copy, so replacing it while avail_in is above zero would lose
  // bytes not yet decoded.
  s.input.assign(raw);
  s.z.next_in = reinterpret_cast<Bytef*>(s.input.data());
  s.z.avail_in = static_cast<uInt>(s.input.size());
}

GzipDecoder::Step GzipDecoder::decode(std::size_t limit) {
  Stream& s = *stream_;
  if (!s.ready) return {State::corrupt, {}};
  Step step{State::output, std::string(limit, '\0')};
  while (s.z.avail_in > 0) {
    s.z.next_out = reinterpret_cast<Bytef*>(step.bytes.data());
    s.z.avail_out = static_cast<uInt>(limit);
    uInt inputBefore = s.z.avail_in;
    int result = inflate(&s.z, Z_NO_FLUSH);
    std::size_t produced = limit - s.z.avail_out;
    // A call that neither takes input nor gives output would repeat forever, so it counts as
    // corrupt.
    if (produced == 0 && s.z.avail_in == inputBefore && result != Z_STREAM_END) return {State::corrupt, {}};
    if (result == Z_STREAM_END) {
      // The reset lets a following member decode on the same stream.
      s.betweenMembers = true;
      inflateReset(&s.z);
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      return {State::corrupt, {}};
    } else {
      s.betweenMembers = false;
    }
    if (produced > 0) {
      step.bytes.resize(produced);
      return step;
    }
  }
  return {State::needInput, {}};
}

bool GzipDecoder::endsCleanly() const { return stream_->ready && stream_->betweenMembers; }

}  // namespace https
