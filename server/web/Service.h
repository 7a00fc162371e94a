#pragma once
// The HTTP(S) server: the service's routes on an event-driven layer (Boost
// Beast over Asio), bound to one address. A connection costs a socket and a
// buffer, never a thread, so slow or silent clients cannot stall it; a
// request is handed to a handler only once it has arrived whole.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Http.h"
#include "Metrics.h"
#include "Report.h"
#include "Store.h"

namespace tidora::server {

struct ServiceConfig {
  std::string address = "127.0.0.1";
  int port = 0;          // 0: any free port
  std::string certFile;  // both set: HTTPS
  std::string keyFile;
  int threads = 16;      // requests that touch the database, at once (each may wait on it)
  int ioThreads = 2;     // reading and writing sockets, and the answers without the database
  int queueLength = 64;  // requests waiting for one of `threads`; more get 503 at once
  int queueWaitMs = 2000;  // longest wait there before a 503
  bool accessLog = false;
  ReportLimits limits;
  // The service's time (seconds since 1970): reports' and holds' arrival,
  // the pages' days; empty: the system clock.
  std::function<int64_t()> clock;

  // Every wait a client can impose has an end.
  int requestSeconds = 10;  // a whole request, from its first byte (or the connection)
  int idleSeconds = 3;      // between requests on a kept connection
  int writeSeconds = 10;    // a whole reply
  int drainSeconds = 10;    // after Drain, for requests already received
  // A request given to the database gets its answer by then, or a 503: the
  // front proxy gives up at 10 s.
  int answerSeconds = 8;
  int maxConnections = 2048;
  // Per network (IPv4 /v4Prefix, IPv6 /v6Prefix), not for the trusted proxy,
  // which carries many clients, nor for this machine's own 127.0.0.1 and ::1.
  int maxPerAddress = 32;
  int v4Prefix = 24;
  int v6Prefix = 64;
  size_t headerLimit = 16 * 1024;  // the request line and header fields
  int requestsPerConnection = 100;
  // The one peer whose X-Real-IP names the client (nginx on this machine).
  std::string trustedProxy = "127.0.0.1";
};

class Service {
 public:
  // Throws std::runtime_error when the certificate or key cannot be used.
  Service(Store& store, ServiceConfig config);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds the address and returns the port; throws std::runtime_error.
  int Bind();
  // Serves until Stop, or until a Drain has finished. False when serving failed.
  bool Run();
  // Ends serving at once (from any thread, also before Run).
  void Stop();
  // From any thread: stops accepting (the listener closes, /readyz says 503),
  // answers what was received, and lets Run return once every connection
  // has closed or drainSeconds have passed.
  void Drain();
  bool IsSecure() const { return secure_; }
  Metrics& Figures();

  // Answers one request as a connection would, on the calling thread,
  // database work included: for the fuzzer, which feeds bytes without
  // sockets. Returns the route's name.
  std::string Answer(const HttpRequest& request, HttpResponse& response);

  struct Impl;  // the connections' shared state, in Service.cpp

 private:
  std::unique_ptr<Impl> impl_;
  bool secure_ = false;
};

}  // namespace tidora::server
