// The WinHTTP transport. One asynchronous WinHTTP session serves the whole
// process, so its connection pool is the pool. WinHTTP calls us back on its own
// threads; a pending callback sits in an atomic slot so that a completion and an
// abandon racing each other hand it over exactly once, without a lock.
#include <windows.h>
#include <winhttp.h>

#include <atomic>

#include "platform/win32_support.hpp"
#include "transport.hpp"

namespace https::transport {

using HeadCallback = std::function<void(std::optional<WireHead>)>;
using PieceCallback = std::function<void(WirePiece)>;

namespace {

template <typename Callback>
class Slot {
 public:
  ~Slot() { delete slot_.exchange(nullptr); }
  void put(Callback callback) { delete slot_.exchange(new Callback(std::move(callback))); }
  template <typename Value>
  void complete(Value value) {
    if (Callback* callback = slot_.exchange(nullptr)) {
      (*callback)(std::move(value));
      delete callback;
    }
  }

 private:
  std::atomic<Callback*> slot_{nullptr};
};

}  // namespace

struct Wire {
  WireRequest request;
  std::wstring method, target;
  std::atomic<HINTERNET> handle{nullptr};
  HINTERNET connection = nullptr;
  Slot<HeadCallback> onHead;
  Slot<PieceCallback> onPiece;
  std::shared_ptr<Wire> self;  // held until WinHTTP says the handle is closing
  char buffer[16 * 1024];
};

namespace {

// HTTP/2 needs Windows 10 1607; older systems (and Wine) refuse the option, and
// the session then speaks HTTP/1.1.
HINTERNET openSession(const std::optional<std::wstring>& proxy) {
  HINTERNET opened = WinHttpOpen(L"copperfinch-clean-launcher",
                                 proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 proxy ? proxy->c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                 WINHTTP_FLAG_ASYNC);
  DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
  if (opened) WinHttpSetOption(opened, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
  return opened;
}

// WinHTTP names a proxy by "host:port" and speaks plain HTTP to it.
std::optional<std::wstring> proxyServer(const std::string& proxy) {
  std::string_view server = proxy;
  if (std::size_t scheme = server.find("://"); scheme != std::string_view::npos) server.remove_prefix(scheme + 3);
  while (server.ends_with('/')) server.remove_suffix(1);
  return platform::win32::widen(server);
}

// The proxy is a session setting (Wine ignores it per request). HTTPS_PROXY is
// read once per process, so besides the direct session one proxied session
// serves every connection that goes through it; each session pools its own.
HINTERNET session(const std::optional<std::string>& proxy) {
  static HINTERNET direct = openSession(std::nullopt);
  if (!proxy) return direct;
  static HINTERNET proxied = openSession(proxyServer(*proxy));
  return proxied;
}

void closeRequest(Wire& wire) {
  if (HINTERNET handle = wire.handle.exchange(nullptr)) WinHttpCloseHandle(handle);
}

void fail(Wire& wire) {
  wire.onHead.complete(std::optional<WireHead>());
  wire.onPiece.complete(WirePiece{{}, true});
  closeRequest(wire);
}

std::optional<std::wstring> queryText(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  text.resize(size / sizeof(wchar_t));
  return text;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The raw header block, "\r\n" between lines, the status line first.
Headers parseHeaderBlock(std::string_view block) {
  Headers headers;
  bool statusLine = true;
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = trim(block.substr(0, end));
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (std::exchange(statusLine, false) || line.empty()) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return headers;
}

std::string protocolOf(HINTERNET request) {
  DWORD used = 0, size = sizeof used;
  if (WinHttpQueryOption(request, WINHTTP_OPTION_HTTP_PROTOCOL_USED, &used, &size) &&
      (used & WINHTTP_PROTOCOL_FLAG_HTTP2))
    return "HTTP/2";
  return "HTTP/1.1";
}

void deliverHead(Wire& wire, HINTERNET request) {
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    fail(wire);
    return;
  }
  std::optional<std::wstring> raw = queryText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  WireHead head{static_cast<unsigned>(status), raw ? parseHeaderBlock(platform::win32::narrow(*raw)) : Headers(),
                protocolOf(request)};
  wire.onHead.complete(std::optional<WireHead>(std::move(head)));
}

void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  Wire* wire = reinterpret_cast<Wire*>(context);
  if (!wire) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!WinHttpReceiveResponse(handle, nullptr)) fail(*wire);
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      deliverHead(*wire, handle);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      wire->onPiece.complete(WirePiece{std::string(wire->buffer, length), false});
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      fail(*wire);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
      fail(*wire);
      if (wire->connection) WinHttpCloseHandle(wire->connection);
      wire->connection = nullptr;
      std::shared_ptr<Wire> last = std::move(wire->self);  // may free the wire
      break;
    }
    default:
      break;
  }
  (void)info;
}

void setOptions(Wire& wire, HINTERNET request) {
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  int total = static_cast<int>(wire.request.timeLimit.count());
  int connect = static_cast<int>(wire.request.handshakeLimit.count());
  // WinHTTP has no limit for the TLS handshake alone: the connect limit covers
  // the TCP connection, and the overall limit the handshake.
  WinHttpSetTimeouts(request, total, connect, total, total);
}

bool addHeaders(HINTERNET request, const Headers& headers) {
  std::string block;
  for (const auto& [name, value] : headers) block += name + ": " + value + "\r\n";
  if (block.empty()) return true;
  std::optional<std::wstring> wide = platform::win32::widen(block);
  return wide && WinHttpAddRequestHeaders(request, wide->c_str(), static_cast<DWORD>(wide->size()),
                                          WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
}

HINTERNET openRequest(Wire& wire) {
  const http_text::Url& url = wire.request.url;
  std::optional<std::wstring> host = platform::win32::widen(http_text::bareHost(url.host));
  std::optional<std::wstring> method = platform::win32::widen(wire.request.method);
  std::optional<std::wstring> target = platform::win32::widen(url.target);
  HINTERNET shared = session(wire.request.proxy);
  if (!shared || !host || !method || !target) return nullptr;
  wire.method = std::move(*method);
  wire.target = std::move(*target);
  wire.connection = WinHttpConnect(shared, host->c_str(), url.port, 0);
  if (!wire.connection) return nullptr;
  return WinHttpOpenRequest(wire.connection, wire.method.c_str(), wire.target.c_str(), nullptr,
                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                            url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
}

// Once the request handle exists, its closing callback owns the clean-up.
bool startExchange(const WirePtr& wire) {
  HINTERNET request = openRequest(*wire);
  if (!request) {
    if (wire->connection) WinHttpCloseHandle(wire->connection);
    wire->connection = nullptr;
    return false;
  }
  wire->handle = request;
  wire->self = wire;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(wire.get());
  WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(request, onStatus,
                           WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);
  setOptions(*wire, request);
  if (!addHeaders(request, wire->request.headers)) return false;
  DWORD size = static_cast<DWORD>(wire->request.body.size());
  void* body = size ? wire->request.body.data() : WINHTTP_NO_REQUEST_DATA;
  return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size,
                            reinterpret_cast<DWORD_PTR>(wire.get()));
}

}  // namespace

WirePtr open(WireRequest request, std::function<void(std::optional<WireHead>)> onHead) {
  auto wire = std::make_shared<Wire>();
  wire->request = std::move(request);
  wire->onHead.put(std::move(onHead));
  if (!startExchange(wire)) fail(*wire);
  return wire;
}

void read(const WirePtr& wire, std::function<void(WirePiece)> onPiece) {
  wire->onPiece.put(std::move(onPiece));
  HINTERNET request = wire->handle.load();
  if (!request || !WinHttpReadData(request, wire->buffer, sizeof wire->buffer, nullptr)) fail(*wire);
}

void abandon(const WirePtr& wire) { fail(*wire); }

}  // namespace https::transport
