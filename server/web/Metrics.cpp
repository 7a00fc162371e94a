#include "Metrics.h"

#include <cstdio>

namespace tidora::server {

namespace {

// Seconds; the front door gives up on an instance after 30.
constexpr double kBounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                              0.25,  0.5,    1,     2.5,  5,    10,   30};
constexpr size_t kBucketCount = sizeof kBounds / sizeof kBounds[0];

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

void Head(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

}  // namespace

void Metrics::CountRequest(const std::string& route, int status, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++requests_[{route, status}];
  Histogram& histogram = latency_[route];
  if (histogram.buckets.empty()) histogram.buckets.assign(kBucketCount, 0);
  for (size_t i = 0; i < kBucketCount; ++i) {
    if (seconds <= kBounds[i]) {
      ++histogram.buckets[i];
      break;
    }
  }
  ++histogram.count;
  histogram.sum += seconds;
}

std::string Metrics::Render(const std::vector<Gauge>& gauges) const {
  std::string out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Head(out, "tidora_http_requests_total", "counter", "Requests answered, by route and status.");
    for (const auto& [key, count] : requests_)
      out += "tidora_http_requests_total{route=\"" + key.first + "\",status=\"" +
             std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
    Head(out, "tidora_http_request_duration_seconds", "histogram",
         "Time from a request read whole to its reply handed to the connection.");
    for (const auto& [route, histogram] : latency_) {
      uint64_t cumulative = 0;
      for (size_t i = 0; i < kBucketCount; ++i) {
        cumulative += histogram.buckets[i];
        out += "tidora_http_request_duration_seconds_bucket{route=\"" + route + "\",le=\"" +
               Number(kBounds[i]) + "\"} " + std::to_string(cumulative) + "\n";
      }
      out += "tidora_http_request_duration_seconds_bucket{route=\"" + route +
             "\",le=\"+Inf\"} " + std::to_string(histogram.count) + "\n";
      out += "tidora_http_request_duration_seconds_sum{route=\"" + route + "\"} " +
             Number(histogram.sum) + "\n";
      out += "tidora_http_request_duration_seconds_count{route=\"" + route + "\"} " +
             std::to_string(histogram.count) + "\n";
    }
  }
  Head(out, "tidora_reports_stored_total", "counter", "Reports stored and acknowledged.");
  out += "tidora_reports_stored_total " + std::to_string(reportsStored_.load()) + "\n";
  Head(out, "tidora_connections_open", "gauge", "Client connections held now.");
  out += "tidora_connections_open " + std::to_string(connectionsOpen_.load()) + "\n";
  Head(out, "tidora_connections_refused_total", "counter",
       "Connections closed at once for the instance's or one address's cap.");
  out += "tidora_connections_refused_total " + std::to_string(connectionsRefused_.load()) + "\n";
  Head(out, "tidora_requests_timed_out_total", "counter",
       "Connections dropped for not sending a whole request in time.");
  out += "tidora_requests_timed_out_total " + std::to_string(requestsTimedOut_.load()) + "\n";
  Head(out, "tidora_connections_evicted_total", "counter",
       "Idle connections closed to make room for a new one when every place was taken.");
  out += "tidora_connections_evicted_total " + std::to_string(connectionsEvicted_.load()) + "\n";
  Head(out, "tidora_requests_shed_total", "counter",
       "Requests answered 503 at once because the database work queue was full or slow.");
  out += "tidora_requests_shed_total " + std::to_string(requestsShed_.load()) + "\n";
  Head(out, "tidora_requests_refused_total", "counter",
       "Requests past a size limit or malformed, answered 400, 413 or 431 and closed.");
  out += "tidora_requests_refused_total " + std::to_string(requestsRefused_.load()) + "\n";
  for (const auto& gauge : gauges) {
    Head(out, gauge.name.c_str(), "gauge", gauge.help.c_str());
    out += gauge.name + " " + Number(gauge.value) + "\n";
  }
  return out;
}

std::string Metrics::RenderStore(const CommitFigures& commits, const Store::PoolWaits& waits) {
  std::string out;
  Head(out, "tidora_commit_batch_reports", "histogram",
       "Reports committed together in one transaction.");
  uint64_t cumulative = 0;
  for (size_t i = 0; i < CommitFigures::kSizeBuckets; ++i) {
    cumulative += commits.sizes[i];
    out += "tidora_commit_batch_reports_bucket{le=\"" + std::to_string(size_t{1} << i) + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  out += "tidora_commit_batch_reports_bucket{le=\"+Inf\"} " + std::to_string(commits.commits) + "\n";
  out += "tidora_commit_batch_reports_sum " + std::to_string(commits.reports) + "\n";
  out += "tidora_commit_batch_reports_count " + std::to_string(commits.commits) + "\n";
  Head(out, "tidora_commit_duration_seconds", "histogram",
       "Time to write and durably commit one batch of reports.");
  cumulative = 0;
  constexpr size_t kTimes = sizeof CommitFigures::kSecondBounds / sizeof(double);
  for (size_t i = 0; i < kTimes; ++i) {
    cumulative += commits.times[i];
    out += "tidora_commit_duration_seconds_bucket{le=\"" + Number(CommitFigures::kSecondBounds[i]) +
           "\"} " + std::to_string(cumulative) + "\n";
  }
  out += "tidora_commit_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(commits.commits) +
         "\n";
  out += "tidora_commit_duration_seconds_sum " + Number(commits.seconds) + "\n";
  out += "tidora_commit_duration_seconds_count " + std::to_string(commits.commits) + "\n";
  Head(out, "tidora_pool_takes_total", "counter", "Leases of a pooled reading connection.");
  out += "tidora_pool_takes_total " + std::to_string(waits.takes) + "\n";
  Head(out, "tidora_pool_waits_total", "counter",
       "Leases that found every pooled reading connection out and waited.");
  out += "tidora_pool_waits_total " + std::to_string(waits.waits) + "\n";
  Head(out, "tidora_pool_wait_seconds_total", "counter", "Time spent in those waits.");
  out += "tidora_pool_wait_seconds_total " + Number(waits.waitSeconds) + "\n";
  Head(out, "tidora_pool_timeouts_total", "counter",
       "Waits for a pooled connection that gave up (answered 503).");
  out += "tidora_pool_timeouts_total " + std::to_string(waits.timeouts) + "\n";
  return out;
}

}  // namespace tidora::server
