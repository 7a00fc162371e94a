#pragma once
// The instance's own figures in Prometheus' text format: requests by route
// and status, their latency, reports stored and the connections held. Cheap
// to count from any thread; rendered on each scrape.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Store.h"

namespace tidora::server {

class Metrics {
 public:
  // Routes are a few fixed names, never a path: a path may hold a report id.
  void CountRequest(const std::string& route, int status, double seconds);
  void CountReportStored() { reportsStored_.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionOpened() { connectionsOpen_.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionClosed() { connectionsOpen_.fetch_sub(1, std::memory_order_relaxed); }
  void ConnectionRefused() { connectionsRefused_.fetch_add(1, std::memory_order_relaxed); }
  void RequestTimedOut() { requestsTimedOut_.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionEvicted() { connectionsEvicted_.fetch_add(1, std::memory_order_relaxed); }
  // A request that touches the database answered 503 at once: the work
  // queue was full, or it waited there past its time.
  void RequestShed() { requestsShed_.fetch_add(1, std::memory_order_relaxed); }
  void RequestRefused() { requestsRefused_.fetch_add(1, std::memory_order_relaxed); }

  // A gauge read at scrape time: name, help text, value.
  struct Gauge {
    std::string name;
    std::string help;
    double value;
  };
  std::string Render(const std::vector<Gauge>& gauges) const;
  // The store's group commits (batch sizes, commit times) and pool waits.
  static std::string RenderStore(const CommitFigures& commits, const Store::PoolWaits& waits);

 private:
  struct Histogram {
    std::vector<uint64_t> buckets;  // one per bound, not cumulative
    uint64_t count = 0;
    double sum = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, uint64_t> requests_;
  std::map<std::string, Histogram> latency_;
  std::atomic<uint64_t> reportsStored_{0};
  std::atomic<int64_t> connectionsOpen_{0};
  std::atomic<uint64_t> connectionsRefused_{0};
  std::atomic<uint64_t> requestsTimedOut_{0};
  std::atomic<uint64_t> connectionsEvicted_{0};
  std::atomic<uint64_t> requestsShed_{0};
  std::atomic<uint64_t> requestsRefused_{0};
};

}  // namespace tidora::server
