#pragma once
// The background upkeep of one instance: every `pause` it asks whether this
// instance is the one that folds (so that on PostgreSQL one instance at a
// time drops weeks and makes new ones) and, if so, runs Store::Maintain for
// the service's time until a round finds nothing more to do, with a short
// breath between rounds so that requests keep the writer. A failed round
// (a lock it would not wait for, a lost connection) is tried again later; it
// never ends the service. Stopped and joined when destroyed.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "Store.h"

namespace tidora::server {

class Retention {
 public:
  Retention(Store& store, std::function<int64_t()> now, int64_t keepDays,
            std::chrono::milliseconds pause = std::chrono::seconds(60));
  ~Retention();
  Retention(const Retention&) = delete;
  Retention& operator=(const Retention&) = delete;

 private:
  void Run();
  // False once stopping; otherwise waits `how long` first.
  bool Rest(std::chrono::milliseconds howLong);

  Store& store_;
  std::function<int64_t()> now_;
  int64_t keepDays_;
  std::chrono::milliseconds pause_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tidora::server
