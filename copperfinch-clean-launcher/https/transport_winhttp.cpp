// The WinHTTP transport. One asynchronous WinHTTP session serves the whole
// process, so its connection pool is the pool. WinHTTP calls us back on its own
// threads; a pending callback sits in an atomic slot so that a completion and an
// abandon racing each other hand it over exactly once, without a lock.
//
// What WinHTTP leaves to us, and how it is done here:
// - A proxy's refusal of the tunnel (a 407 above all) comes back as the
//   request's own reply; `isProxyRefusal` makes it a failed exchange.
// - Credentials in the proxy's address go to WinHTTP as proxy credentials
//   (Basic), never as part of its host name.
// - WinHTTP cannot speak TLS to a proxy, so an "https://" proxy fails every
//   exchange through it rather than being spoken to in plain text.
// - The reply head comes as UTF-16 that WinHTTP made of the bytes with the ANSI
//   code page; turning it back with the same code page gives the bytes again.
// - There is no limit for the TLS handshake alone (the connect limit covers the
//   TCP connection, and WinHTTP's tunnel and handshake reads wait as long as the
//   receive limit): a watch of our own fails the exchange when the request has
//   not gone out within the handshake limit.
// - A connection that closes before the declared Content-Length has come ends
//   the body like a complete one (so Wine's WinHTTP does); the bytes are
//   counted here, and such a body fails.
// - There is no setting for how long idle connections are kept, or how many.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "http_text/field_line.hpp"
#include "platform/win32_support.hpp"
#include "proxy.hpp"
#include "transport.hpp"

namespace https::transport {

using HeadCallback = std::function<void(std::optional<WireHead>)>;
using PieceCallback = std::function<void(WirePiece)>;

namespace {

using Clock = std::chrono::steady_clock;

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

// Owner of a session or connection handle, closed with it.
struct InternetClose {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetClose>;

// Owner of a request handle. Any thread may close it, once; WinHTTP then
// reports the handle closing, after which no callback for it comes.
class RequestHandle {
 public:
  RequestHandle() = default;
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  ~RequestHandle() { close(); }
  void own(HINTERNET handle) { handle_.store(handle); }
  HINTERNET get() const { return handle_.load(); }
  void close() {
    if (HINTERNET handle = handle_.exchange(nullptr)) WinHttpCloseHandle(handle);
  }

 private:
  std::atomic<HINTERNET> handle_{nullptr};
};

// The proxy as the session knows it; credentials are set on each request.
struct ProxyRoute {
  std::optional<ProxyAddress> address;  // nothing: the exchange cannot go through it
  InternetHandle session;
};

}  // namespace

struct Wire {
  WireRequest request;
  std::wstring method, target;
  const ProxyRoute* route = nullptr;  // for an exchange through a proxy
  InternetHandle connection;
  RequestHandle handle;
  Slot<HeadCallback> onHead;
  Slot<PieceCallback> onPiece;
  std::atomic<bool> requestSent{false};
  bool credentialsResent = false;
  std::optional<std::uint64_t> declaredLength;  // of a body that must come whole
  std::uint64_t received = 0;
  std::shared_ptr<Wire> self;  // held until WinHTTP says the handle is closing
  char buffer[16 * 1024];
};

namespace {

// HTTP/2 needs Windows 10 1607; older systems (and Wine) refuse the option, and
// the session then speaks HTTP/1.1.
InternetHandle openSession(const std::optional<std::wstring>& proxy) {
  InternetHandle opened(WinHttpOpen(L"copperfinch-clean-launcher",
                                    proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    proxy ? proxy->c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                    WINHTTP_FLAG_ASYNC));
  DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
  if (opened) WinHttpSetOption(opened.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
  return opened;
}

// WinHTTP names a proxy by "host:port" and speaks plain HTTP to it, so an
// "https://" proxy gets no session: no exchange goes through it in plain text.
ProxyRoute openProxyRoute(const std::string& proxy) {
  ProxyRoute route{parseProxyAddress(proxy), nullptr};
  if (!route.address || route.address->scheme != "http") return {};
  std::string server = route.address->host + ":" + std::to_string(route.address->port);
  if (std::optional<std::wstring> wide = platform::win32::widen(server)) route.session = openSession(*wide);
  if (!route.session) return {};
  return route;
}

// The proxy is a session setting (Wine ignores it per request). HTTPS_PROXY is
// read once per process, so besides the direct session one proxied session
// serves every connection that goes through it; each session pools its own.
const ProxyRoute* proxyRoute(const std::string& proxy) {
  static const ProxyRoute route = openProxyRoute(proxy);
  return &route;
}

HINTERNET directSession() {
  static const InternetHandle direct = openSession(std::nullopt);
  return direct.get();
}

void fail(Wire& wire) {
  wire.onHead.complete(std::optional<WireHead>());
  wire.onPiece.complete(WirePiece{{}, true});
  wire.handle.close();
}

// Watches exchanges whose request has not gone out for the handshake limit, on
// a thread of its own. An exchange is handed over under a lock, with no call to
// the system unless the thread sleeps for want of exchanges: an asio timer per
// exchange (a trip to the wine server for each timer and queue operation under
// Wine) made a hundred simultaneous relayed requests take two to five times as
// long. The thread looks at its list every 100 ms, and sleeps while it has none.
// (Not std::atomic::wait: libstdc++'s fallback for Windows, having no futex, can
// lose a notification that falls between its load and its wait.)
class HandshakeWatch {
 public:
  static HandshakeWatch& instance() {
    static HandshakeWatch* watch = new HandshakeWatch();  // never ended, like the session
    return *watch;
  }

  void watch(const WirePtr& wire, std::chrono::milliseconds limit) {
    bool sleeping = false;
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back({Clock::now() + limit, wire});
      sleeping = sleeping_;
    }
    if (sleeping) arrived_.notify_one();
  }

 private:
  static constexpr auto kCheckInterval = std::chrono::milliseconds(100);
  struct Watched {
    Clock::time_point deadline;
    std::weak_ptr<Wire> wire;
  };

  HandshakeWatch() : thread_([this] { run(); }) {}

  void run() {
    std::vector<Watched> watched;
    for (;;) {
      takeIncoming(watched);
      Clock::time_point now = Clock::now();
      std::erase_if(watched, [now](const Watched& entry) { return settle(entry, now); });
      std::this_thread::sleep_for(kCheckInterval);
    }
  }

  // Adds what was handed over to `watched`; with nothing to watch, first sleeps
  // until something is.
  void takeIncoming(std::vector<Watched>& watched) {
    std::unique_lock lock(mutex_);
    if (watched.empty() && incoming_.empty()) {
      sleeping_ = true;
      arrived_.wait(lock, [this] { return !incoming_.empty(); });
      sleeping_ = false;
    }
    std::move(incoming_.begin(), incoming_.end(), std::back_inserter(watched));
    incoming_.clear();
  }

  // True when the entry needs no more watching: the exchange has ended or its
  // request has gone out, or its time is up and it has been failed here.
  static bool settle(const Watched& entry, Clock::time_point now) {
    WirePtr wire = entry.wire.lock();
    if (!wire || wire->requestSent) return true;
    if (now < entry.deadline) return false;
    fail(*wire);
    return true;
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Watched> incoming_;
  bool sleeping_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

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

// WinHTTP widens the head's bytes with the ANSI code page, each byte one
// character in a single-byte code page; narrowing with it gives the bytes back.
std::string wireBytes(std::wstring_view text) {
  if (text.empty()) return {};
  int length = static_cast<int>(text.size());
  int size = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// The raw header block, "\r\n" between lines, the status line first.
Headers parseHeaderBlock(std::string_view block) {
  Headers headers;
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (std::optional<http_text::FieldLine> field = http_text::splitFieldLine(line))
      headers.emplace_back(std::string(field->name), std::string(field->value));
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

// A reply that came over the service's TLS session has its certificate; the
// proxy's own answer to the tunnel request has none.
bool cameOverTls(HINTERNET request) {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof certificate;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) || !certificate)
    return false;
  CertFreeCertificateContext(certificate);
  return true;
}

bool setProxyCredentials(const Wire& wire, HINTERNET request) {
  const std::optional<ProxyAddress>& address = wire.route ? wire.route->address : std::nullopt;
  if (!address || !address->user) return true;
  std::optional<std::wstring> user = platform::win32::widen(*address->user);
  std::optional<std::wstring> password = platform::win32::widen(address->password);
  return user && password &&
         WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user->c_str(),
                               password->c_str(), nullptr);
}

bool sendRequest(Wire& wire, HINTERNET request) {
  DWORD size = static_cast<DWORD>(wire.request.body->size());
  // WinHTTP only reads the optional data it is given.
  void* body = size ? const_cast<char*>(wire.request.body->data()) : WINHTTP_NO_REQUEST_DATA;
  return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size,
                            reinterpret_cast<DWORD_PTR>(&wire));
}

// WinHTTP answers a proxy's 407 by handing it over; its documented way on is
// to set the credentials again and send the request once more.
bool resendWithCredentials(Wire& wire, HINTERNET request, unsigned status) {
  bool hasCredentials = wire.route && wire.route->address && wire.route->address->user;
  if (status != 407 || !hasCredentials || std::exchange(wire.credentialsResent, true)) return false;
  return setProxyCredentials(wire, request) && sendRequest(wire, request);
}

// A HEAD reply, a 204 and a 304 carry no body whatever their Content-Length says.
std::optional<std::uint64_t> declaredLength(const Wire& wire, unsigned status, const Headers& headers) {
  std::optional<std::string_view> length = findHeader(headers, "Content-Length");
  if (!length || wire.request.method == "HEAD" || status == 204 || status == 304) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
  if (error != std::errc() || end != length->data() + length->size()) return std::nullopt;
  return value;
}

WirePiece pieceOf(Wire& wire, DWORD length) {
  wire.received += length;
  bool cutShort = length == 0 && wire.declaredLength && wire.received < *wire.declaredLength;
  return WirePiece{std::string(wire.buffer, length), cutShort};
}

void deliverHead(Wire& wire, HINTERNET request) {
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    fail(wire);
    return;
  }
  if (resendWithCredentials(wire, request, status)) return;
  bool secured = wire.request.url.scheme != "https" || cameOverTls(request);
  if (isProxyRefusal(status, wire.route != nullptr, secured)) {
    fail(wire);
    return;
  }
  std::optional<std::wstring> raw = queryText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  WireHead head{static_cast<unsigned>(status), raw ? parseHeaderBlock(wireBytes(*raw)) : Headers(),
                protocolOf(request)};
  wire.declaredLength = declaredLength(wire, head.status, head.headers);
  wire.onHead.complete(std::optional<WireHead>(std::move(head)));
}

void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID, DWORD length) {
  Wire* wire = reinterpret_cast<Wire*>(context);
  if (!wire) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      wire->requestSent = true;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      wire->requestSent = true;
      if (!WinHttpReceiveResponse(handle, nullptr)) fail(*wire);
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      deliverHead(*wire, handle);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      wire->onPiece.complete(pieceOf(*wire, length));
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      fail(*wire);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
      fail(*wire);
      wire->connection.reset();
      std::shared_ptr<Wire> last = std::move(wire->self);  // may free the wire
      break;
    }
    default:
      break;
  }
}

void setOptions(Wire& wire, HINTERNET request) {
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  int total = static_cast<int>(wire.request.timeLimit.count());
  int connect = static_cast<int>(wire.request.handshakeLimit.count());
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

HINTERNET sessionFor(Wire& wire) {
  if (!wire.request.proxy) return directSession();
  wire.route = proxyRoute(*wire.request.proxy);
  return wire.route->session.get();
}

HINTERNET openRequest(Wire& wire) {
  const http_text::Url& url = wire.request.url;
  std::optional<std::wstring> host = platform::win32::widen(http_text::bareHost(url.host));
  std::optional<std::wstring> method = platform::win32::widen(wire.request.method);
  std::optional<std::wstring> target = platform::win32::widen(url.target);
  HINTERNET session = sessionFor(wire);
  if (!session || !host || !method || !target) return nullptr;
  wire.method = std::move(*method);
  wire.target = std::move(*target);
  wire.connection.reset(WinHttpConnect(session, host->c_str(), url.port, 0));
  if (!wire.connection) return nullptr;
  return WinHttpOpenRequest(wire.connection.get(), wire.method.c_str(), wire.target.c_str(), nullptr,
                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                            url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
}

// Once the request handle exists, its closing callback owns the clean-up.
bool startExchange(const WirePtr& wire) {
  HINTERNET request = openRequest(*wire);
  if (!request) {
    wire->connection.reset();
    return false;
  }
  wire->handle.own(request);
  wire->self = wire;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(wire.get());
  WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(request, onStatus,
                           WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                               WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                           0);
  setOptions(*wire, request);
  if (!addHeaders(request, wire->request.headers) || !setProxyCredentials(*wire, request)) return false;
  HandshakeWatch::instance().watch(wire, wire->request.handshakeLimit);
  return sendRequest(*wire, request);
}

}  // namespace

void prepare() {
  directSession();
  HandshakeWatch::instance();
}

// Allocated on its own, not with make_shared: the handshake watch's weak
// reference then holds the control block alone, not the wire's buffer.
WirePtr open(WireRequest request, std::function<void(std::optional<WireHead>)> onHead) {
  WirePtr wire(new Wire());
  wire->request = std::move(request);
  wire->onHead.put(std::move(onHead));
  if (!startExchange(wire)) fail(*wire);
  return wire;
}

void read(const WirePtr& wire, std::function<void(WirePiece)> onPiece) {
  wire->onPiece.put(std::move(onPiece));
  HINTERNET request = wire->handle.get();
  if (!request || !WinHttpReadData(request, wire->buffer, sizeof wire->buffer, nullptr)) fail(*wire);
}

void abandon(const WirePtr& wire) { fail(*wire); }

}  // namespace https::transport
