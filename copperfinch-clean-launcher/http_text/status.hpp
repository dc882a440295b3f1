#pragma once
// Classes of reply status codes (RFC 9110, section 15).

namespace http_text {

// The statuses whose "Location" a client follows on its own: 301, 302, 303, 307
// and 308 (300 leaves the choice to the user, 304 and 305 name no new address).
constexpr bool isRedirectStatus(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace http_text
