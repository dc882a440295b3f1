#pragma once
// The relay routes' failures: each a status and the code text that is the whole
// message of its local error response.
#include "server/local_error.hpp"

namespace relay {

using Failure = server::LocalError;

inline constexpr Failure kUnsupportedMethod{405, "unsupported_method"};
inline constexpr Failure kUnsupportedAction{400, "unsupported_action"};
inline constexpr Failure kBadRequest{400, "bad_request"};
inline constexpr Failure kProxyError{502, "proxy_error"};
// The gateway's exchange failed: the browser gets a bad-gateway status.
inline constexpr Failure kGatewayOffline{502, "internet_required"};
// The reachability probe failed: the service is unavailable from here.
inline constexpr Failure kProbeOffline{503, "internet_required"};

}  // namespace relay
