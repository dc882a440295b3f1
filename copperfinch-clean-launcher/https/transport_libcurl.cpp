// The libcurl transport. One engine thread owns one curl multi handle, whose
// connection cache is the process's connection pool; every curl call happens on
// that thread, so nothing here needs a lock. Other threads hand work to it as
// jobs on an io_context that the engine runs between rounds of curl, waking
// curl_multi_poll with curl_multi_wakeup.
#include <curl/curl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <unordered_map>

#include "transport.hpp"

namespace https::transport {

namespace asio = boost::asio;

struct Wire {
  WireRequest request;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::function<void(std::optional<WireHead>)> onHead;
  std::function<void(WirePiece)> onPiece;
  WireHead head;
  bool paused = false;
  bool abandoned = false;
  bool finished = false;
  bool failed = false;
};

namespace {

constexpr long kMaxIdleConnections = 100;
constexpr long kIdleSeconds = 90;

class Engine {
 public:
  static Engine& instance() {
    // Never destroyed: the pool lives as long as the process.
    static Engine* engine = new Engine();
    return *engine;
  }

  void post(std::function<void()> job) {
    asio::post(jobs_, std::move(job));
    curl_multi_wakeup(multi_);
  }

  void start(const WirePtr& wire);
  void read(const WirePtr& wire, std::function<void(WirePiece)> onPiece);
  void abandon(const WirePtr& wire);

 private:
  Engine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    // One exchange per connection at a time: curl resets an abandoned HTTP/2
    // stream only when the connection is next used, but it closes a connection
    // that may not be reused at once, and only an unshared one can be closed.
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    thread_ = std::thread([this] { run(); });
  }

  void run() {
    for (;;) {
      jobs_.poll();
      int running = 0;
      curl_multi_perform(multi_, &running);
      collectFinished();
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = active_.find(message->easy_handle);
      if (found == active_.end()) continue;
      WirePtr wire = found->second;
      finish(*wire, message->data.result != CURLE_OK);
    }
  }

  void detach(Wire& wire) {
    if (!wire.easy) return;
    curl_multi_remove_handle(multi_, wire.easy);
    active_.erase(wire.easy);
    curl_easy_cleanup(wire.easy);
    curl_slist_free_all(wire.headerList);
    wire.easy = nullptr;
    wire.headerList = nullptr;
  }

  void finish(Wire& wire, bool failed);

  asio::io_context jobs_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(jobs_);
  CURLM* multi_ = nullptr;
  std::unordered_map<CURL*, WirePtr> active_;
  std::thread thread_;
};

template <typename Callback, typename Value>
void callOnce(Callback& callback, Value value) {
  if (!callback) return;
  auto taken = std::move(callback);
  callback = nullptr;
  taken(std::move(value));
}

void deliverPieceEnd(Wire& wire) { callOnce(wire.onPiece, WirePiece{{}, wire.failed}); }

void Engine::finish(Wire& wire, bool failed) {
  detach(wire);
  wire.finished = true;
  wire.failed = wire.failed || failed;
  callOnce(wire.onHead, std::optional<WireHead>());  // no head came: the exchange failed
  deliverPieceEnd(wire);
}

std::string_view trimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

std::string protocolOf(CURL* easy) {
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  switch (version) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2";
    case CURL_HTTP_VERSION_3: return "HTTP/3";
    default: return "HTTP/1.1";
  }
}

// A blank line ends a header block. Interim replies (1xx other than 101) are
// followed by the real one, so their headers are dropped and reading goes on.
void endHeaderBlock(Wire& wire) {
  long status = 0;
  curl_easy_getinfo(wire.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200 && status != 101) {
    wire.head = {};
    return;
  }
  wire.head.status = static_cast<unsigned>(status);
  wire.head.protocol = protocolOf(wire.easy);
  callOnce(wire.onHead, std::optional<WireHead>(std::move(wire.head)));
}

size_t onHeaderLine(char* data, size_t, size_t size, void* user) {
  Wire& wire = *static_cast<Wire*>(user);
  if (!wire.onHead) return size;  // trailers after the body, or a head already given
  std::string_view line = trimLine(std::string_view(data, size));
  if (line.empty()) {
    endHeaderBlock(wire);
  } else if (line.starts_with("HTTP/")) {
    wire.head.headers.clear();
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    wire.head.headers.emplace_back(std::string(trimLine(line.substr(0, colon))),
                                   std::string(trimLine(line.substr(colon + 1))));
  }
  return size;
}

// Body bytes pass only into a waiting read; without one the transfer pauses and
// curl stops reading the connection until the next read.
size_t onBodyBytes(char* data, size_t, size_t size, void* user) {
  Wire& wire = *static_cast<Wire*>(user);
  if (wire.abandoned) return 0;  // fails the transfer
  if (!wire.onPiece) {
    wire.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  callOnce(wire.onPiece, WirePiece{std::string(data, size), false});
  return size;
}

// Lets curl end an abandoned transfer itself, within its own processing, so that
// an HTTP/2 stream is reset on the spot rather than whenever the connection is
// next used.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Wire*>(user)->abandoned ? 1 : 0;
}

curl_slist* headerListOf(const Headers& headers) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  // curl would otherwise add "Accept: */*" and wait for "100 Continue" on bodies.
  list = curl_slist_append(list, "Accept:");
  list = curl_slist_append(list, "Expect:");
  return list;
}

void setMethodAndBody(CURL* easy, const WireRequest& request) {
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

CURL* makeEasy(Wire& wire) {
  const WireRequest& request = wire.request;
  CURL* easy = curl_easy_init();
  if (!easy) return nullptr;
  std::string url = formatUrl(request.url);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleSeconds);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeLimit.count()));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.handshakeLimit.count()));
  // An empty proxy also keeps curl from reading the proxy variables itself.
  curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy ? request.proxy->c_str() : "");
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  wire.headerList = headerListOf(request.headers);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, wire.headerList);
  setMethodAndBody(easy, request);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &wire);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBodyBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &wire);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &wire);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  return easy;
}

void Engine::start(const WirePtr& wire) {
  wire->easy = makeEasy(*wire);
  if (!wire->easy || curl_multi_add_handle(multi_, wire->easy) != CURLM_OK) {
    finish(*wire, true);
    return;
  }
  active_[wire->easy] = wire;
}

void Engine::read(const WirePtr& wire, std::function<void(WirePiece)> onPiece) {
  wire->onPiece = std::move(onPiece);
  if (wire->finished || wire->abandoned) {
    deliverPieceEnd(*wire);
  } else if (wire->paused) {
    wire->paused = false;
    curl_easy_pause(wire->easy, CURLPAUSE_CONT);  // may hand over bytes at once
  }
}

// The caller hears of the failure at once; curl winds the transfer down on its
// next round, closing an HTTP/1 connection or resetting an HTTP/2 stream.
void Engine::abandon(const WirePtr& wire) {
  if (wire->finished || wire->abandoned) return;
  wire->abandoned = true;
  wire->failed = true;
  curl_easy_setopt(wire->easy, CURLOPT_FORBID_REUSE, 1L);
  callOnce(wire->onHead, std::optional<WireHead>());
  callOnce(wire->onPiece, WirePiece{{}, true});
  if (wire->paused) {
    wire->paused = false;
    curl_easy_pause(wire->easy, CURLPAUSE_CONT);
  }
}

}  // namespace

WirePtr open(WireRequest request, std::function<void(std::optional<WireHead>)> onHead) {
  auto wire = std::make_shared<Wire>();
  wire->request = std::move(request);
  wire->onHead = std::move(onHead);
  Engine& engine = Engine::instance();
  engine.post([&engine, wire] { engine.start(wire); });
  return wire;
}

void read(const WirePtr& wire, std::function<void(WirePiece)> onPiece) {
  Engine& engine = Engine::instance();
  engine.post([&engine, wire, onPiece = std::move(onPiece)]() mutable { engine.read(wire, std::move(onPiece)); });
}

void abandon(const WirePtr& wire) {
  Engine& engine = Engine::instance();
  engine.post([&engine, wire] { engine.abandon(wire); });
}

}  // namespace https::transport
