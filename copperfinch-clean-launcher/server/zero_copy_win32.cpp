// The Windows build sends files in pieces through a buffer of its own (see
// docs/decisions/send-loop.md on why not TransmitFile).
#include <winsock2.h>

#include "zero_copy.hpp"

namespace server {

Written sendNow(boost::asio::ip::tcp::socket::native_handle_type socket, boost::asio::const_buffer first,
                boost::asio::const_buffer second) {
  WSABUF pieces[2] = {{static_cast<ULONG>(first.size()), static_cast<char*>(const_cast<void*>(first.data()))},
                      {static_cast<ULONG>(second.size()), static_cast<char*>(const_cast<void*>(second.data()))}};
  DWORD sent = 0;
  if (WSASend(static_cast<SOCKET>(socket), pieces, 2, &sent, 0, nullptr, nullptr) == 0) return {Written::some, sent};
  return {WSAGetLastError() == WSAEWOULDBLOCK ? Written::full : Written::failed, 0};
}

bool zeroCopyAvailable() { return false; }

RangeSent sendFileRange(boost::asio::ip::tcp::socket::native_handle_type, std::string&, platform::OpenedFile&,
                        std::uint64_t, std::uint64_t) {
  return {};
}

}  // namespace server
