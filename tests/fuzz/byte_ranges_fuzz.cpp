// The "Range" header against a file size: what is sent must lie inside the file,
// and the multipart length must be the length of the body as it is written.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <string>

#include "files/byte_ranges.hpp"
#include "fuzz_check.hpp"

namespace {

// The size mostly small, so that ranges meet the end of the file often; never
// above what a file offset can be (INT64_MAX).
std::uint64_t fileSize(FuzzedDataProvider& input) {
  constexpr std::uint64_t kLargest = INT64_MAX;
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: return input.ConsumeIntegralInRange<std::uint64_t>(0, 16);
    case 1: return input.ConsumeIntegralInRange<std::uint64_t>(0, 100000);
    case 2: return kLargest - input.ConsumeIntegralInRange<std::uint64_t>(0, 16);
    default: return input.ConsumeIntegralInRange<std::uint64_t>(0, kLargest);
  }
}

std::uint64_t decimalAt(std::string_view& text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  FUZZ_CHECK(error == std::errc() && end != text.data());
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

void checkContentRange(const files::ByteRange& range, std::uint64_t size) {
  std::string text = files::contentRange(range, size);
  std::string_view rest = text;
  FUZZ_CHECK(rest.starts_with("bytes "));
  rest.remove_prefix(6);
  FUZZ_CHECK(decimalAt(rest) == range.first);
  FUZZ_CHECK(rest.starts_with("-"));
  rest.remove_prefix(1);
  FUZZ_CHECK(decimalAt(rest) == range.first + range.length - 1);
  FUZZ_CHECK(rest.starts_with("/"));
  rest.remove_prefix(1);
  FUZZ_CHECK(decimalAt(rest) == size && rest.empty());
}

void checkMultipart(const std::vector<files::ByteRange>& ranges, std::uint64_t size) {
  constexpr std::string_view kBoundary = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab";
  files::MultipartBody body = files::multipartBody(ranges, size, "text/plain; charset=utf-8", kBoundary);
  FUZZ_CHECK(body.pieces.size() == ranges.size());
  std::uint64_t length = body.tail.size();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    FUZZ_CHECK(body.pieces[i].range == ranges[i]);
    FUZZ_CHECK(body.pieces[i].head.find(files::contentRange(ranges[i], size)) != std::string::npos);
    length += body.pieces[i].head.size() + ranges[i].length;
  }
  FUZZ_CHECK(body.length == length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::uint64_t fileBytes = fileSize(input);
  std::string value = input.ConsumeRemainingBytesAsString();

  files::RangeRequest request = files::readRangeHeader(value, fileBytes);
  if (!value.starts_with("bytes=")) FUZZ_CHECK(request.kind == files::RangeRequest::malformed);
  switch (request.kind) {
    case files::RangeRequest::malformed:
    case files::RangeRequest::whole:
      FUZZ_CHECK(request.ranges.empty());
      break;
    case files::RangeRequest::noOverlap:
      FUZZ_CHECK(request.ranges.empty() && fileBytes > 0);
      break;
    case files::RangeRequest::parts: {
      FUZZ_CHECK(!request.ranges.empty() && fileBytes > 0);
      std::uint64_t total = 0;
      for (const files::ByteRange& range : request.ranges) {
        FUZZ_CHECK(range.length > 0 && range.first < fileBytes);
        FUZZ_CHECK(range.length <= fileBytes - range.first);
        FUZZ_CHECK(range.length <= fileBytes - total);
        total += range.length;
        checkContentRange(range, fileBytes);
      }
      if (request.ranges.size() > 1 && request.ranges.size() <= 64) checkMultipart(request.ranges, fileBytes);
      break;
    }
  }
  // An empty file is never cut into parts nor refused for not overlapping.
  if (fileBytes == 0) FUZZ_CHECK(request.kind == files::RangeRequest::whole || request.kind == files::RangeRequest::malformed);
  return 0;
}
