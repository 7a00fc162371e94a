#include "Retention.h"

#include <cstdio>

namespace tidora::server {

Retention::Retention(Store& store, std::function<int64_t()> now, int64_t keepDays,
                     std::chrono::milliseconds pause)
    : store_(store), now_(std::move(now)), keepDays_(keepDays), pause_(pause),
      thread_([this] { Run(); }) {}

Retention::~Retention() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool Retention::Rest(std::chrono::milliseconds howLong) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, howLong, [this] { return stopping_; });
}

void Retention::Run() {
  do {
    try {
      if (!store_.MayFold()) continue;
      Store::Upkeep total;
      for (;;) {
        Store::Upkeep round = store_.Maintain(now_(), keepDays_);
        total.reports += round.reports;
        total.crowdRows += round.crowdRows;
        if (!round.more || !Rest(std::chrono::milliseconds(50))) break;
      }
      if (total.reports > 0 || total.crowdRows > 0)
        std::fprintf(stderr, "tidora-server: upkeep removed %lld old reports, %lld crowd rows\n",
                     static_cast<long long>(total.reports),
                     static_cast<long long>(total.crowdRows));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "tidora-server: upkeep failed, will try again: %s\n", error.what());
    }
  } while (Rest(pause_));
}

}  // namespace tidora::server
