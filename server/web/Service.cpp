#include "Service.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "Api.h"
#include "ConnectionCaps.h"
#include "BlackList.h"
#include "Crowd.h"
#include "Http.h"
#include "Ids.h"
#include "Pages.h"
#include "RequestReader.h"
#include "WorkerPool.h"

namespace tidora::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kInitPath = "/api.init.php";
constexpr const char* kReportPath = "/report.php";

Lang LangOf(const HttpRequest& request) {
  return PickLanguage(request.Header("Accept-Language"));
}

const char* Reason(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "report too large";
    case 414: return "address too long";
    case 500: return "internal error";
    case 503: return "busy, try again later";
  }
  return "request failed";
}

bool IsApiPath(const std::string& path) { return path == kInitPath || path == kReportPath; }

void Page(HttpResponse& response, int status, std::string html) {
  response.status = status;
  response.SetHeader("Cache-Control", "no-store");
  response.SetContent(std::move(html), kHtml);
}

// The reply to a request no route answered, in the caller's language: JSON
// for the program's calls, a page for a browser.
void ErrorReply(const HttpRequest& request, int status, HttpResponse& response) {
  response.headers.clear();
  if (IsApiPath(request.path)) {
    JsonError(response, status, Reason(status));
  } else {
    Page(response, status == 405 ? 404 : status, RenderError(status, LangOf(request)));
  }
}

// 2026-12-12T09:30:00.123Z
std::string UtcNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
      1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                millis);
  return text;
}

// Requests whose answer needs the database go to the workers; the rest are
// answered on the socket threads at once.
bool NeedsStore(const HttpRequest& request) {
  return IsApiPath(request.path) || (request.path == "/" && request.HasParam("report")) ||
         request.path.rfind("/entry/", 0) == 0;
}

// The route a request handed to a pool is counted under when it is shed.
std::string RouteOf(const HttpRequest& request) {
  if (request.path == kInitPath) return request.Header("User-Command") == "hold" ? "hold" : "init";
  if (request.path == kReportPath) return "report";
  if (request.path == "/readyz" || request.path == "/metrics") return request.path.substr(1);
  if (request.path == "/") return "report_page";
  return "entry_page";
}

}  // namespace

struct Service::Impl {
  Impl(Store& store, ServiceConfig settings)
      : store(store),
        config(std::move(settings)),
        caps(CapsConfig{config.maxConnections, config.maxPerAddress, config.v4Prefix,
                        config.v6Prefix, config.trustedProxy}) {
    reader.header = config.headerLimit;
    reader.body = config.limits.maxBody;
  }
  ~Impl() {
    if (probeThread.joinable()) probeThread.join();
  }

  // Answers one request whole; returns the route's name for the log and
  // the figures (never the path, which may hold a report id).
  std::string Dispatch(const HttpRequest& request, HttpResponse& response);
  bool DatabaseAnswers();
  void StartProbe();  // with probeMutex held
  std::string MetricsText();
  void Accept();
  void OnAccept(tcp::socket socket);
  void CheckDrained();
  void Log(const std::string& line) {
    if (config.accessLog) std::fprintf(stderr, "%s\n", line.c_str());
  }
  int64_t Now() const {
    if (config.clock) return config.clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  bool Trusted(const std::string& peer) const { return peer == config.trustedProxy; }

  Store& store;
  ServiceConfig config;
  ReaderLimits reader;
  Metrics metrics;
  std::atomic<bool> draining{false};
  Clock::time_point drainDeadline;
  ConnectionCaps caps;
  std::atomic<int> connections{0};

  // The database probe: one query at a time, whoever asks waits at most a
  // second for it; a hung database leaves one probe thread waiting, not
  // many. The metrics show what the last one found, without waiting.
  std::mutex probeMutex;
  std::condition_variable probeDone;
  bool probing = false;
  Clock::time_point probeStarted;
  bool probeOk = false;
  std::optional<Store::Backlog> backlog;  // from the last probe that answered
  uint64_t probesDone = 0;
  std::thread probeThread;

  // Sessions hold references into the members above and to the TLS
  // context: the I/O context, which owns them, goes first.
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer retryTimer{io};
  asio::steady_timer drainTimer{io};
  // Before the I/O context goes: their queued work holds sessions.
  std::unique_ptr<WorkerPool> workers;  // requests that touch the database
  std::unique_ptr<WorkerPool> probes;   // readiness, which waits on the probe
};

namespace {

// One client connection: reads a request within its deadline, hands it to
// the routes (on a worker when it needs the database), writes the reply, and
// waits for the next one within the idle time. Stream is a plain TCP stream
// or TLS over one. Every handler runs on the connection's strand.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

 public:
  template <class... Args>
  Session(Service::Impl& service, std::string peer, Args&&... streamArgs)
      : service_(service),
        stream_(std::forward<Args>(streamArgs)...),
        peer_(std::move(peer)),
        reader_(service.reader),
        answerTimer_(stream_.get_executor()) {}
  ~Session() {
    if (ticket_ == 0) return;
    service_.metrics.ConnectionClosed();
    service_.caps.Release(ticket_);
    --service_.connections;
  }

  // Takes a place for the connection; false when there is none.
  bool Admit() {
    auto executor = stream_.get_executor();
    std::weak_ptr<Session> weak = this->shared_from_this();
    ticket_ = service_.caps.Admit(peer_, [executor, weak] {
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->Evict();
      });
    });
    if (ticket_ == 0) return false;
    ++service_.connections;
    service_.metrics.ConnectionOpened();
    return true;
  }

  void Start() {
    Tcp().expires_after(std::chrono::seconds(service_.config.requestSeconds));
    if constexpr (kTls) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->Drop(ec);
                                self->AwaitRequest();
                              });
    } else {
      AwaitRequest();
    }
  }

 private:
  beast::tcp_stream& Tcp() { return beast::get_lowest_layer(stream_); }

  // Waits for the first bytes of the next request: up to the request
  // deadline on a new connection (already running), the idle time on a kept
  // one, whose request deadline then starts with those bytes.
  void AwaitRequest() {
    if (reader_.Started()) return Process();
    service_.caps.SetIdle(ticket_, true);
    if (served_ > 0) Tcp().expires_after(std::chrono::seconds(service_.config.idleSeconds));
    Read();
  }

  void Read() {
    auto [data, size] = reader_.Space();
    stream_.async_read_some(
        asio::buffer(data, size),
        [self = this->shared_from_this()](beast::error_code ec, size_t got) {
          if (ec) {
            if (ec == beast::error::timeout && (self->served_ == 0 || self->reader_.Started()))
              self->service_.metrics.RequestTimedOut();
            return self->Drop(ec);
          }
          if (!self->reader_.Started()) {
            self->service_.caps.SetIdle(self->ticket_, false);
            if (self->served_ > 0)
              self->Tcp().expires_after(
                  std::chrono::seconds(self->service_.config.requestSeconds));
          }
          self->reader_.Commit(got);
          self->Process();
        });
  }

  void Process() {
    switch (reader_.Advance()) {
      case RequestReader::State::Ready:
        return Serve();
      case RequestReader::State::Failed:
        return Refuse(reader_.FailureStatus());
      case RequestReader::State::NeedMore:
        break;
    }
    if (!reader_.WantsContinue()) return Read();
    continue_.emplace(http::status::continue_, 11);
    http::async_write(stream_, *continue_,
                      [self = this->shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->Drop(ec);
                        self->continue_.reset();
                        self->Read();
                      });
  }

  // A request past a limit, or malformed: its status, and the connection
  // closes, since what follows in it cannot be trusted to start a request.
  void Refuse(int status) {
    service_.metrics.RequestRefused();
    HttpRequest request;
    request.path = reader_.Path();
    request.peer = request.client = peer_;
    HttpResponse response;
    ErrorReply(request, status, response);
    Reply(request, response, "refused", Clock::now(), false, false);
  }

  void Serve() {
    auto started = Clock::now();
    bool keep = reader_.KeepAlive();
    bool head = reader_.IsHead();
    auto request = std::make_shared<HttpRequest>(reader_.TakeRequest());
    request->peer = peer_;
    request->client = peer_;
    if (service_.Trusted(peer_)) {
      std::string real = request->Header("X-Real-IP");
      if (IsOneAddress(real)) request->client = real;
    }
    // Readiness and the metrics wait on the probe (at most a second), never
    // behind the workers; a scrape from outside is refused at once.
    bool probe = request->path == "/readyz" ||
                 (request->path == "/metrics" && IsLoopbackAddress(peer_));
    WorkerPool* pool = NeedsStore(*request) ? service_.workers.get()
                       : probe              ? service_.probes.get()
                                            : nullptr;
    if (pool) return Hand(pool, request, started, keep, head);
    HttpResponse response;
    std::string route = service_.Dispatch(*request, response);
    Reply(*request, response, route, started, keep, head);
  }

  // Gives the request to a pool; its answer comes back to this strand, or a
  // 503 when the pool is full, the request waited there too long, or the
  // answer is not there by the answer deadline (what the worker then
  // finds is dropped).
  void Hand(WorkerPool* pool, std::shared_ptr<HttpRequest> request, Clock::time_point started,
            bool keep, bool head) {
    auto executor = stream_.get_executor();
    auto self = this->shared_from_this();
    auto work = [self, executor, request, started, keep, head] {
      auto response = std::make_shared<HttpResponse>();
      std::string route = self->service_.Dispatch(*request, *response);
      asio::post(executor, [self, request, response, route, started, keep, head] {
        if (!self->waiting_) return;
        self->waiting_ = false;
        self->answerTimer_.cancel();
        self->Reply(*request, *response, route, started, keep, head);
      });
    };
    auto shed = [self, executor, request, started] {
      asio::post(executor, [self, request, started] { self->Shed(*request, started); });
    };
    waiting_ = true;
    if (!pool->Submit(work, shed)) return Shed(*request, started);
    answerTimer_.expires_after(std::chrono::seconds(service_.config.answerSeconds));
    answerTimer_.async_wait([self, request, started](beast::error_code ec) {
      if (!ec) self->Shed(*request, started);
    });
  }

  void Shed(const HttpRequest& request, Clock::time_point started) {
    if (!waiting_) return;
    waiting_ = false;
    answerTimer_.cancel();
    service_.metrics.RequestShed();
    HttpResponse response;
    ErrorReply(request, 503, response);
    response.SetHeader("Retry-After", "1");
    // The request may still be running: the connection ends with this answer.
    Reply(request, response, RouteOf(request), started, false, false);
  }

  void Reply(const HttpRequest& request, const HttpResponse& response, const std::string& route,
             Clock::time_point started, bool keep, bool head) {
    ++served_;
    keep = keep && !service_.draining && served_ < service_.config.requestsPerConnection;
    reply_ = {};
    reply_.version(11);
    reply_.result(static_cast<unsigned>(response.status));
    reply_.set("X-Content-Type-Options", "nosniff");
    reply_.set("X-Frame-Options", "DENY");
    reply_.set("Referrer-Policy", "no-referrer");
    reply_.set("Content-Security-Policy",
               "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; "
               "img-src 'self' data:; "
               "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    if constexpr (kTls) reply_.set(http::field::strict_transport_security, "max-age=31536000");
    for (const auto& [name, value] : response.headers) reply_.set(name, value);
    if (!response.contentType.empty()) reply_.set(http::field::content_type, response.contentType);
    reply_.body() = response.body;
    reply_.keep_alive(keep);
    reply_.prepare_payload();
    if (head) reply_.body().clear();

    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    service_.metrics.CountRequest(route, response.status, seconds);
    if (service_.config.accessLog) {
      char line[256];
      std::snprintf(line, sizeof line, "%s %s %s %s %d %.1fms %zuB", UtcNow().c_str(),
                    LogSafe(request.client).c_str(),
                    request.method.empty() ? "-" : LogSafe(request.method.substr(0, 16)).c_str(),
                    route.c_str(), response.status, seconds * 1000, response.body.size());
      service_.Log(line);
    }

    Tcp().expires_after(std::chrono::seconds(service_.config.writeSeconds));
    http::async_write(stream_, reply_,
                      [self = this->shared_from_this(), keep](beast::error_code ec, size_t) {
                        if (ec) return self->Drop(ec);
                        if (!keep) return self->Close();
                        self->AwaitRequest();
                      });
  }

  // The reply is out: say goodbye (TLS close_notify within a second). On
  // plain TCP what the client still sends is read and dropped for a moment,
  // so that closing on unread bytes does not reset the connection before the
  // client has read the reply.
  void Close() {
    Tcp().expires_after(std::chrono::seconds(1));
    if constexpr (kTls) {
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        beast::error_code ignored;
        self->Tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
      });
    } else {
      beast::error_code ignored;
      Tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
      discard_ = std::make_unique<char[]>(kDiscard);
      Discard(0);
    }
  }

  void Discard(size_t total) {
    if (total >= 16 * kDiscard) return Drop({});
    Tcp().async_read_some(asio::buffer(discard_.get(), kDiscard),
                          [self = this->shared_from_this(), total](beast::error_code ec,
                                                                   size_t got) {
                            if (ec) return self->Drop(ec);
                            self->Discard(total + got);
                          });
  }

  void Drop(beast::error_code) {
    beast::error_code ignored;
    Tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  // Made to close for a newer connection: only ever an idle one.
  void Evict() {
    service_.metrics.ConnectionEvicted();
    Tcp().close();
  }

  static constexpr size_t kDiscard = 4096;
  Service::Impl& service_;
  Stream stream_;
  std::string peer_;
  RequestReader reader_;
  asio::steady_timer answerTimer_;
  std::optional<http::response<http::empty_body>> continue_;
  http::response<http::string_body> reply_;
  std::unique_ptr<char[]> discard_;
  uint64_t ticket_ = 0;
  int served_ = 0;
  bool waiting_ = false;  // for a worker's answer
};

}  // namespace

std::string Service::Impl::Dispatch(const HttpRequest& request, HttpResponse& response) {
  const std::string& path = request.path;
  bool get = request.method == "GET" || request.method == "HEAD";
  std::string route = "other";
  try {
    if (path == kInitPath) {
      route = request.Header("User-Command") == "hold" ? "hold" : "init";
      if (!get) return ErrorReply(request, 405, response), route;
      HandleInit(store, request, response, Now());
    } else if (path == kReportPath) {
      route = "report";
      if (request.method != "POST") return ErrorReply(request, 405, response), route;
      HandleReport(store, config.limits, request, response, Now());
      if (response.status == 200) metrics.CountReportStored();
    } else if (!get) {
      ErrorReply(request, 405, response);
    } else if (path == "/") {
      if (!request.HasParam("report")) {
        route = "home";
        Page(response, 200, RenderHome(LangOf(request)));
      } else {
        route = "report_page";
        std::string id = request.Param("report");
        std::optional<StoredReport> stored;
        if (IsReportId(id)) stored = store.LoadReport(id);
        if (!stored) return ErrorReply(request, 404, response), route;
        BlackList blackList = BlackList::Load(store.Settings());
        Page(response, 200,
             RenderReport(*stored, StudyReport(store, *stored, blackList, Now()),
                          LangOf(request)));
      }
    } else if (path.rfind("/entry/", 0) == 0) {
      // The program links here with the lower-cased source and entry name,
      // not escaped; the browser percent-encodes what needs it. A name may
      // itself hold a slash. Names are UTF-8 text: other bytes, or a NUL
      // that a C string would cut at, name nothing stored.
      route = "entry_page";
      size_t slash = path.find('/', 7);
      std::string source = slash == std::string::npos ? "" : LowerAscii(path.substr(7, slash - 7));
      std::string name = slash == std::string::npos ? "" : LowerAscii(path.substr(slash + 1));
      if (source.empty() || name.empty() || !IsEntrySource(source) || name.size() > kMaxEntryNameBytes ||
          !IsCleanUtf8(name))
        return ErrorReply(request, 404, response), route;
      Page(response, 200,
           RenderEntry(source, name, StudyEntry(store, source, name, Now()), LangOf(request)));
    } else if (path == kLocalTimePath) {
      route = "script";
      response.SetHeader("Cache-Control", "public, max-age=86400");
      response.SetContent(std::string(LocalTimeScript()), "text/javascript; charset=utf-8");
    } else if (path == "/healthz") {
      route = "healthz";
      response.SetHeader("Cache-Control", "no-store");
      response.SetContent("ok\n", kText);
    } else if (path == "/readyz") {
      route = "readyz";
      response.SetHeader("Cache-Control", "no-store");
      if (draining) {
        response.status = 503;
        response.SetContent("draining\n", kText);
      } else if (!DatabaseAnswers()) {
        response.status = 503;
        response.SetContent("database not answering\n", kText);
      } else {
        response.SetContent("ready\n", kText);
      }
    } else if (path == "/metrics" && IsLoopbackAddress(request.peer) &&
               !request.HasHeader("X-Real-IP") && !request.HasHeader("X-Forwarded-For")) {
      // For a scraper on this machine only; anything relayed by a proxy
      // came from outside.
      route = "metrics";
      response.SetHeader("Cache-Control", "no-store");
      response.SetContent(MetricsText(), "text/plain; version=0.0.4; charset=utf-8");
    } else {
      ErrorReply(request, 404, response);
    }
  } catch (const StoreError& e) {
    // The database is out of reach or too slow: not this request's fault, and
    // the front door takes 503 as a sign to try the other instances.
    std::fprintf(stderr, "%s %s failed: %s\n", LogSafe(request.method).c_str(), route.c_str(),
                 LogSafe(e.what()).c_str());
    ErrorReply(request, 503, response);
    response.SetHeader("Retry-After", "1");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s %s failed: %s\n", LogSafe(request.method).c_str(), route.c_str(),
                 LogSafe(e.what()).c_str());
    ErrorReply(request, 500, response);
  }
  return route;
}

void Service::Impl::StartProbe() {
  if (probing) return;
  probing = true;
  probeStarted = Clock::now();
  // The previous probe has finished (it cleared `probing` as its last act).
  if (probeThread.joinable()) probeThread.join();
  probeThread = std::thread([this] {
    bool ok = false;
    std::optional<Store::Backlog> found;
    try {
      store.Settings();
      found = store.FoldBacklog();
      ok = true;
    } catch (const std::exception&) {
    }
    std::lock_guard<std::mutex> done(probeMutex);
    probeOk = ok;
    if (found) backlog = found;
    probing = false;
    ++probesDone;
    probeDone.notify_all();
  });
}

bool Service::Impl::DatabaseAnswers() {
  std::unique_lock<std::mutex> lock(probeMutex);
  StartProbe();
  uint64_t wanted = probesDone + 1;
  return probeDone.wait_for(lock, std::chrono::seconds(1), [&] { return probesDone >= wanted; }) &&
         probeOk;
}

std::string Service::Impl::MetricsText() {
  std::vector<Metrics::Gauge> gauges;
  // The instance's own figures matter most when its database is away, and
  // a scrape waits for it only a moment, and not at all while an earlier
  // probe hangs: then the figures are the last answered probe's, and a
  // probe that has not answered within a second counts as no answer.
  {
    std::unique_lock<std::mutex> lock(probeMutex);
    if (!probing) {
      StartProbe();
      uint64_t wanted = probesDone + 1;
      probeDone.wait_for(lock, std::chrono::milliseconds(100),
                         [&] { return probesDone >= wanted; });
    }
    bool answering = probeOk && !(probing && Clock::now() - probeStarted > std::chrono::seconds(1));
    if (backlog) {
      gauges.push_back({"tidora_fold_backlog_reports",
                        "Reports stored but not yet counted in the crowd figures.",
                        static_cast<double>(backlog->reports)});
      gauges.push_back({"tidora_fold_set_aside_reports",
                        "Reports no fold could count, set aside (tidora-server --set-aside).",
                        static_cast<double>(backlog->setAside)});
      int64_t lag = backlog->reports > 0 ? std::max<int64_t>(0, Now() - backlog->oldestReceived)
                                         : 0;
      gauges.push_back({"tidora_fold_lag_seconds",
                        "Age of the oldest report not yet counted in the crowd figures.",
                        static_cast<double>(lag)});
    }
    gauges.push_back({"tidora_database_answering",
                      "1 when the database answered the last probe within a second.",
                      answering ? 1.0 : 0.0});
  }
  gauges.push_back({"tidora_client_networks",
                    "Client networks (IPv4 /24, IPv6 /64) holding connections now.",
                    static_cast<double>(caps.Networks())});
  gauges.push_back({"tidora_workers_busy", "Database workers running a request now.",
                    static_cast<double>(workers->Busy())});
  gauges.push_back({"tidora_work_queued", "Requests waiting for a database worker now.",
                    static_cast<double>(workers->Waiting())});
  gauges.push_back({"tidora_draining", "1 while the instance drains before it stops.",
                    draining ? 1.0 : 0.0});
  return metrics.Render(gauges) + Metrics::RenderStore(store.Commits(), store.ReaderWaits());
}

void Service::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, most likely: wait a little rather than spin.
      retryTimer.expires_after(std::chrono::milliseconds(50));
      retryTimer.async_wait([this](beast::error_code waited) {
        if (!waited) Accept();
      });
      return;
    }
    OnAccept(std::move(socket));
    Accept();
  });
}

void Service::Impl::OnAccept(tcp::socket socket) {
  beast::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  if (ec) return;
  // An IPv4 client of a listener on "::" arrives as ::ffff:a.b.c.d: it is
  // named, capped and trusted by its IPv4 address.
  auto address = remote.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  std::string peer = address.to_string();
  // Replies go out in two writes; with Nagle on, each would wait for the
  // client's delayed ACK.
  socket.set_option(tcp::no_delay(true), ec);
  auto start = [this](auto session) {
    if (!session->Admit()) return metrics.ConnectionRefused();
    session->Start();
  };
  if (tls) {
    start(std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
        *this, peer, std::move(socket), *tls));
  } else {
    start(std::make_shared<Session<beast::tcp_stream>>(*this, peer, std::move(socket)));
  }
}

void Service::Impl::CheckDrained() {
  if (connections == 0 || Clock::now() >= drainDeadline) {
    io.stop();
    return;
  }
  drainTimer.expires_after(std::chrono::milliseconds(20));
  drainTimer.async_wait([this](beast::error_code ec) {
    if (!ec) CheckDrained();
  });
}

Service::Service(Store& store, ServiceConfig config)
    : impl_(std::make_unique<Impl>(store, std::move(config))) {
  ServiceConfig& settings = impl_->config;
  if (!settings.certFile.empty() || !settings.keyFile.empty()) {
    auto& tls = impl_->tls.emplace(asio::ssl::context::tls_server);
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                    asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    beast::error_code ec;
    tls.use_certificate_chain_file(settings.certFile, ec);
    if (!ec) tls.use_private_key_file(settings.keyFile, asio::ssl::context::pem, ec);
    if (ec)
      throw std::runtime_error("cannot use certificate " + settings.certFile + " with key " +
                               settings.keyFile);
    secure_ = true;
  }
  impl_->workers = std::make_unique<WorkerPool>(std::max(settings.threads, 1),
                                                std::max(settings.queueLength, 1),
                                                std::chrono::milliseconds(settings.queueWaitMs));
  // Readiness waits at most a second on its probe; a few at once suffice.
  impl_->probes = std::make_unique<WorkerPool>(2, 32, std::chrono::seconds(1));
}

std::string Service::Answer(const HttpRequest& request, HttpResponse& response) {
  return impl_->Dispatch(request, response);
}

Service::~Service() = default;

Metrics& Service::Figures() { return impl_->metrics; }

int Service::Bind() {
  const ServiceConfig& settings = impl_->config;
  beast::error_code ec;
  auto address = asio::ip::make_address(settings.address, ec);
  tcp::acceptor& acceptor = impl_->acceptor;
  if (!ec) acceptor.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind({address, static_cast<unsigned short>(settings.port)}, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error("cannot listen on " + settings.address + ":" +
                             std::to_string(settings.port) + ": " + ec.message());
  return acceptor.local_endpoint().port();
}

bool Service::Run() {
  Impl& impl = *impl_;
  if (!impl.acceptor.is_open()) return false;
  asio::post(impl.io, [&impl] { impl.Accept(); });
  std::vector<std::thread> threads;
  auto serve = [&impl] {
    try {
      impl.io.run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tidora-server: serving failed: %s\n", e.what());
      impl.io.stop();
    }
  };
  for (int i = 1; i < std::max(impl.config.ioThreads, 1); ++i) threads.emplace_back(serve);
  serve();
  for (auto& thread : threads) thread.join();
  return true;
}

void Service::Stop() { impl_->io.stop(); }

void Service::Drain() {
  Impl& impl = *impl_;
  impl.draining = true;
  asio::post(impl.io, [&impl] {
    beast::error_code ignored;
    impl.acceptor.close(ignored);
    impl.retryTimer.cancel();
    impl.drainDeadline = Clock::now() + std::chrono::seconds(impl.config.drainSeconds);
    impl.CheckDrained();
  });
}

}  // namespace tidora::server
