#pragma once
// A host name lookup that a caller with a deadline can walk away from.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace name_lookup {

// The addresses of `host` for a TCP connection to `port`, or none when the lookup
// fails or has not answered by `deadline`. Returns by the deadline whatever the
// name servers do; a lookup still running then is left to finish on its own and
// its answer is dropped. For a coroutine on an io_context run by one thread.
boost::asio::awaitable<std::vector<boost::asio::ip::tcp::endpoint>> lookUpBefore(
    std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

}  // namespace name_lookup
