#pragma once
// Classes of reply status codes (RFC 9110, section 15).

namespace http_text {

// The statuses whose "Location" a client follows on its own: 301, 302, 303, 307
// and 308 (300 leaves the choice to the user, 304 and 305 name no new address).
constexpr bool isRedirectStatus(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// 100 Continue, 103 Early Hints and the like come before the reply that counts.
// 101 is not one of them: after it the connection no longer speaks HTTP.
constexpr bool isInterimStatus(unsigned status) { return status >= 100 && status < 200 && status != 101; }

}  // namespace http_text
