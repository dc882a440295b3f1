#pragma once
// Decodes a gzip body while it is read, in bounded pieces.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace https {

class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  enum class State { output, needInput, corrupt };
  struct Step {
    State state = State::needInput;
    std::string bytes;  // for output: at most the limit asked for
  };

  // Hands over the next raw bytes; only when the last step asked for input.
  void feed(std::string_view raw);
  // Decodes what was fed, at most `limit` bytes at a time. Members that follow
  // one another are decoded as one body.
  Step decode(std::size_t limit);
  // At the end of the raw body: true when no member was left unfinished.
  bool endsCleanly() const;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace https
