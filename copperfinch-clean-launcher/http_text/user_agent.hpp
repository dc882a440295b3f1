#pragma once
// How the launcher names itself in "User-Agent" when it speaks for itself: the
// health probe, and outgoing requests that set no name of their own.
#include <string_view>

namespace http_text {

inline constexpr std::string_view kLauncherUserAgent = "copperfinch-clean-launcher";

}  // namespace http_text
