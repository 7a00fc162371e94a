#include "CommitQueue.h"

#include <algorithm>
#include <chrono>

#include "ReportPacking.h"

namespace tidora::server {

std::string CommitQueue::Add(const UsageReport& report, const ReportOrigin& origin) {
  // Packed by the caller's thread, before the queue: the one committer at a
  // time would otherwise write and deflate every report of its batch itself.
  PendingReport pending{report, origin, PackReport(report)};
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(&pending);
  // Whoever finds no commit under way commits everything queued so far.
  while (!pending.done) {
    if (committing_) {
      pending.wake.wait(lock);
      continue;
    }
    committing_ = true;
    size_t take = std::min(queue_.size(), kMaxBatch);
    std::vector<PendingReport*> batch(queue_.begin(), queue_.begin() + take);
    queue_.erase(queue_.begin(), queue_.begin() + take);
    lock.unlock();
    auto started = std::chrono::steady_clock::now();
    try {
      commit_(batch);
    } catch (...) {
      // Nothing of the batch is known to be durable: none may be acknowledged.
      for (PendingReport* one : batch) one->error = std::current_exception();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    lock.lock();
    ++figures_.commits;
    figures_.reports += batch.size();
    size_t size = 0;
    while (size + 1 < CommitFigures::kSizeBuckets && (size_t{1} << size) < batch.size()) ++size;
    ++figures_.sizes[size];
    figures_.seconds += seconds;
    for (size_t i = 0; i < sizeof figures_.times / sizeof figures_.times[0]; ++i) {
      if (seconds <= CommitFigures::kSecondBounds[i]) {
        ++figures_.times[i];
        break;
      }
    }
    // Notified under the lock: a member that wakes on its own may return and
    // take its condition variable with it the moment the lock is free.
    for (PendingReport* one : batch) {
      one->done = true;
      if (one != &pending) one->wake.notify_one();
    }
    committing_ = false;
    if (!queue_.empty()) queue_.front()->wake.notify_one();
  }
  if (pending.error) std::rethrow_exception(pending.error);
  return pending.id;
}

}  // namespace tidora::server
