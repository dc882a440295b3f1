// The libcurl transport. One engine thread owns one curl multi handle, whose
// connection cache is the process's connection pool; every curl call happens on
// that thread, so nothing here needs a lock. Other threads hand work to it as
// jobs on an io_context that the engine runs between rounds of curl, waking
// curl_multi_poll with curl_multi_wakeup.
//
// Nothing on the engine thread may wait for one exchange, or every exchange of
// the process waits with it. The one place curl would is its threaded resolver:
// ending a transfer whose name lookup is still running (its time is up, or it
// was abandoned) joins the lookup's thread, which a stalled name server holds
// for as long as the system resolver's own timeouts allow.
// CURLOPT_QUICK_EXIT makes curl leave that thread to finish alone and free its
// own data instead; a lookup then outlives its transfer by the resolver's own
// timeouts at most, holding one thread and a small record. (A libcurl older than 7.87 does not
// know the option and joins as before; the client's own deadline still holds.)
//
// libcurl is loaded on the first outgoing request, not at start: it brings many
// shared libraries (docs/decisions/https-transports.md), which would cost every
// start of the launcher (the reuse path above all) time and resident memory for
// a relay it may never use.
#include <curl/curl.h>
#include <dlfcn.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <unordered_map>

#include "http_text/field_line.hpp"
#include "http_text/status.hpp"
#include "transport.hpp"

namespace https::transport {

namespace asio = boost::asio;

namespace {

// Owners of curl's handles; they free through the loaded library.
struct EasyCleanup {
  void operator()(CURL* easy) const;
};
struct SlistFree {
  void operator()(curl_slist* list) const;
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

}  // namespace

struct Wire {
  WireRequest request;
  HeaderList headerList;  // freed after the handle that uses it
  EasyHandle easy;
  std::function<void(std::optional<WireHead>)> onHead;
  std::function<void(WirePiece)> onPiece;
  WireHead head;
  bool paused = false;
  bool finished = false;
  bool failed = false;
};

namespace {

// The libcurl functions this file calls, bound by name once the library is loaded.
struct CurlApi {
  decltype(&::curl_global_init) globalInit = nullptr;
  decltype(&::curl_multi_init) multiInit = nullptr;
  decltype(&::curl_multi_setopt) multiSetopt = nullptr;
  decltype(&::curl_multi_add_handle) multiAdd = nullptr;
  decltype(&::curl_multi_remove_handle) multiRemove = nullptr;
  decltype(&::curl_multi_perform) multiPerform = nullptr;
  decltype(&::curl_multi_poll) multiPoll = nullptr;
  decltype(&::curl_multi_wakeup) multiWakeup = nullptr;
  decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_setopt) easySetopt = nullptr;
  decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&::curl_easy_pause) easyPause = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_slist_append) slistAppend = nullptr;
  decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
  bool knowsBundle = false;  // libcurl was built with a default bundle of trusted certificates
};

CurlApi curl;  // filled once, before the engine thread starts

void EasyCleanup::operator()(CURL* easy) const { curl.easyCleanup(easy); }
void SlistFree::operator()(curl_slist* list) const { curl.slistFreeAll(list); }

template <typename Function>
bool bindSymbol(void* library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(dlsym(library, name));
  return slot != nullptr;
}

bool loadCurl() {
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  CurlApi api;
  bool complete = bindSymbol(library, "curl_global_init", api.globalInit) &&
                  bindSymbol(library, "curl_multi_init", api.multiInit) &&
                  bindSymbol(library, "curl_multi_setopt", api.multiSetopt) &&
                  bindSymbol(library, "curl_multi_add_handle", api.multiAdd) &&
                  bindSymbol(library, "curl_multi_remove_handle", api.multiRemove) &&
                  bindSymbol(library, "curl_multi_perform", api.multiPerform) &&
                  bindSymbol(library, "curl_multi_poll", api.multiPoll) &&
                  bindSymbol(library, "curl_multi_wakeup", api.multiWakeup) &&
                  bindSymbol(library, "curl_multi_info_read", api.multiInfoRead) &&
                  bindSymbol(library, "curl_easy_init", api.easyInit) &&
                  bindSymbol(library, "curl_easy_setopt", api.easySetopt) &&
                  bindSymbol(library, "curl_easy_getinfo", api.easyGetinfo) &&
                  bindSymbol(library, "curl_easy_pause", api.easyPause) &&
                  bindSymbol(library, "curl_easy_cleanup", api.easyCleanup) &&
                  bindSymbol(library, "curl_slist_append", api.slistAppend) &&
                  bindSymbol(library, "curl_slist_free_all", api.slistFreeAll);
  if (!complete) return false;  // the library stays loaded; it is never used
  decltype(&::curl_version_info) versionInfo = nullptr;
  if (bindSymbol(library, "curl_version_info", versionInfo)) {
    const curl_version_info_data* info = versionInfo(CURLVERSION_NOW);
    api.knowsBundle = info && info->age >= CURLVERSION_NINTH && info->cainfo;
  }
  curl = api;
  return true;
}

constexpr long kMaxIdleConnections = 100;
constexpr long kIdleSeconds = 90;
constexpr long kTrustedCertificatesSeconds = 3600;

class Engine {
 public:
  static Engine& instance() {
    // Never destroyed: the pool lives as long as the process.
    static Engine* engine = new Engine();
    return *engine;
  }

  void post(std::function<void()> job) {
    asio::post(jobs_, std::move(job));
    if (multi_) curl.multiWakeup(multi_);
  }

  void start(const WirePtr& wire);
  void read(const WirePtr& wire, std::function<void(WirePiece)> onPiece);
  void abandon(const WirePtr& wire);

 private:
  // Without libcurl (or without a multi handle) the engine still runs its jobs,
  // and every exchange fails at its start.
  Engine() {
    if (loadCurl() && curl.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK) multi_ = curl.multiInit();
    if (multi_) configureMulti();
    thread_ = std::thread([this] { multi_ ? run() : runJobsOnly(); });
  }

  void configureMulti() {
    curl.multiSetopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    // One exchange per connection at a time: curl resets an abandoned HTTP/2
    // stream only when the connection is next used, but it closes a connection
    // that may not be reused at once, and only an unshared one can be closed.
    curl.multiSetopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  }

  void runJobsOnly() { jobs_.run(); }

  void run() {
    for (;;) {
      jobs_.poll();
      int running = 0;
      curl.multiPerform(multi_, &running);
      collectFinished();
      curl.multiPoll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl.multiInfoRead(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = active_.find(message->easy_handle);
      if (found == active_.end()) continue;
      WirePtr wire = found->second;
      finish(*wire, message->data.result != CURLE_OK);
    }
  }

  // The easy handle leaves the multi handle before it is freed, and the header
  // list only after both.
  void detach(Wire& wire) {
    if (!wire.easy) return;
    curl.multiRemove(multi_, wire.easy.get());
    active_.erase(wire.easy.get());
    wire.easy.reset();
    wire.headerList.reset();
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

std::string protocolOf(CURL* easy) {
  long version = 0;
  curl.easyGetinfo(easy, CURLINFO_HTTP_VERSION, &version);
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
  curl.easyGetinfo(wire.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (http_text::isInterimStatus(static_cast<unsigned>(status))) {
    wire.head = {};
    return;
  }
  wire.head.status = static_cast<unsigned>(status);
  wire.head.protocol = protocolOf(wire.easy.get());
  callOnce(wire.onHead, std::optional<WireHead>(std::move(wire.head)));
}

size_t onHeaderLine(char* data, size_t, size_t size, void* user) {
  Wire& wire = *static_cast<Wire*>(user);
  if (!wire.onHead) return size;  // trailers after the body, or a head already given
  std::string_view line = http_text::withoutLineEnd(std::string_view(data, size));
  if (line.empty()) {
    endHeaderBlock(wire);
  } else if (line.starts_with("HTTP/")) {
    wire.head.headers.clear();
  } else if (std::optional<http_text::FieldLine> field = http_text::splitFieldLine(line)) {
    wire.head.headers.emplace_back(std::string(field->name), std::string(field->value));
  }
  return size;
}

// Body bytes pass only into a waiting read; without one the transfer pauses and
// curl stops reading the connection until the next read.
size_t onBodyBytes(char* data, size_t, size_t size, void* user) {
  Wire& wire = *static_cast<Wire*>(user);
  if (!wire.onPiece) {
    wire.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  callOnce(wire.onPiece, WirePiece{std::string(data, size), false});
  return size;
}

// A failed append leaves the list as it was, so the list built so far is kept
// and freed by its owner.
void append(HeaderList& list, const std::string& line) {
  if (curl_slist* longer = curl.slistAppend(list.get(), line.c_str())) {
    list.release();
    list.reset(longer);
  }
}

HeaderList headerListOf(const Headers& headers) {
  HeaderList list;
  for (const auto& [name, value] : headers) append(list, name + ": " + value);
  // curl would otherwise add "Accept: */*" and wait for "100 Continue" on bodies.
  append(list, "Accept:");
  append(list, "Expect:");
  return list;
}

void setMethodAndBody(CURL* easy, const WireRequest& request) {
  if (request.method == "GET") {
    curl.easySetopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl.easySetopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl.easySetopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    curl.easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    if (request.method != "POST") curl.easySetopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// The system's bundle of trusted certificates is read once and its store kept
// in the multi handle for every later connection, renewed after an hour in
// case the system's list has changed. Without that each new connection reads
// and parses the whole bundle again on the engine thread, where every other
// exchange waits for it. libcurl keeps the store only when the certificates
// come from a bundle file alone, so the directory that it may also have been
// built to search (on Debian the same certificates, one per file) is left out
// where it knows a bundle. A libcurl older than 7.87 knows no such cache and
// reads the bundle per connection, as before.
void setTrustedCertificates(CURL* easy) {
  if (curl.knowsBundle) curl.easySetopt(easy, CURLOPT_CAPATH, nullptr);
  curl.easySetopt(easy, CURLOPT_CA_CACHE_TIMEOUT, kTrustedCertificatesSeconds);
}

EasyHandle makeEasy(Wire& wire) {
  const WireRequest& request = wire.request;
  EasyHandle handle(curl.easyInit());
  CURL* easy = handle.get();
  if (!easy) return nullptr;
  std::string url = http_text::formatUrl(request.url);
  curl.easySetopt(easy, CURLOPT_URL, url.c_str());
  curl.easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easySetopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easySetopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl.easySetopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easySetopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl.easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  setTrustedCertificates(easy);
  curl.easySetopt(easy, CURLOPT_MAXAGE_CONN, kIdleSeconds);
  curl.easySetopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeLimit.count()));
  curl.easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.handshakeLimit.count()));
  // An empty proxy also keeps curl from reading the proxy variables itself.
  curl.easySetopt(easy, CURLOPT_PROXY, request.proxy ? request.proxy->c_str() : "");
  curl.easySetopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  wire.headerList = headerListOf(request.headers);
  curl.easySetopt(easy, CURLOPT_HTTPHEADER, wire.headerList.get());
  setMethodAndBody(easy, request);
  curl.easySetopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl.easySetopt(easy, CURLOPT_HEADERDATA, &wire);
  curl.easySetopt(easy, CURLOPT_WRITEFUNCTION, onBodyBytes);
  curl.easySetopt(easy, CURLOPT_WRITEDATA, &wire);
  return handle;
}

void Engine::start(const WirePtr& wire) {
  if (!multi_) {
    finish(*wire, true);
    return;
  }
  EasyHandle easy = makeEasy(*wire);
  if (!easy || curl.multiAdd(multi_, easy.get()) != CURLM_OK) {
    finish(*wire, true);
    return;
  }
  wire->easy = std::move(easy);
  active_[wire->easy.get()] = wire;
}

void Engine::read(const WirePtr& wire, std::function<void(WirePiece)> onPiece) {
  wire->onPiece = std::move(onPiece);
  if (wire->finished) {
    deliverPieceEnd(*wire);
  } else if (wire->paused) {
    wire->paused = false;
    curl.easyPause(wire->easy.get(), CURLPAUSE_CONT);  // may hand over bytes at once
  }
}

// The transfer leaves the multi handle at once, whatever stage it is in (name
// lookup included), so it holds nothing past this job. Its connection may carry
// an unread reply, so it is closed rather than pooled; as no connection is
// shared, that also ends an HTTP/2 stream on the spot.
void Engine::abandon(const WirePtr& wire) {
  if (wire->finished) return;
  if (wire->easy) curl.easySetopt(wire->easy.get(), CURLOPT_FORBID_REUSE, 1L);
  finish(*wire, true);
}

}  // namespace

void prepare() { Engine::instance(); }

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
