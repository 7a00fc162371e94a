#pragma once
// A fixed set of database connections shared by the request threads: a
// thread leases one, waiting a bounded time while all are out, and the lease
// hands it back when it ends, also when the work threw. A request that finds
// none free within its wait is better refused at once (the web part answers
// 503) than left queueing behind the proxy's own timeout.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tidora::server {

template <typename Connection>
class ConnectionPool {
 public:
  class Lease {
   public:
    Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
        : pool_(&pool), connection_(std::move(connection)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (connection_) pool_->Return(std::move(connection_));
    }
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    ConnectionPool* pool_;
    std::unique_ptr<Connection> connection_;
  };

  void Add(std::unique_ptr<Connection> connection) { Return(std::move(connection)); }

  // A connection, or none when every one stayed out for `wait`.
  std::optional<Lease> Take(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++figures_.takes;
    if (idle_.empty()) {
      ++figures_.waits;
      const auto start = std::chrono::steady_clock::now();
      const bool got = free_.wait_for(lock, wait, [this] { return !idle_.empty(); });
      figures_.waitSeconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!got) {
        ++figures_.timeouts;
        return std::nullopt;
      }
    }
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(connection));
  }

  // Counts since the pool was made, for the service's metrics.
  struct Figures {
    int64_t takes = 0;        // leases asked for
    int64_t waits = 0;        // of those, found every connection out
    int64_t timeouts = 0;     // of those, gave up
    double waitSeconds = 0;   // spent waiting, all together
  };
  Figures Counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return figures_;
  }

 private:
  void Return(std::unique_ptr<Connection> connection) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      idle_.push_back(std::move(connection));
    }
    free_.notify_one();
  }

  mutable std::mutex mutex_;
  std::condition_variable free_;
  std::vector<std::unique_ptr<Connection>> idle_;
  Figures figures_;
};

}  // namespace tidora::server
