#pragma once
// An outgoing request as the client and its redirect rules handle it.
#include <string>

#include "headers.hpp"

namespace https {

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // each set once; the transport adds only framing and Host
  std::string body;
};

}  // namespace https
