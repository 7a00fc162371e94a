#include "WorkerPool.h"

#include <algorithm>

namespace tidora::server {

using Clock = std::chrono::steady_clock;

WorkerPool::WorkerPool(size_t threads, size_t queueLength, std::chrono::milliseconds queueWait)
    : queueLength_(std::max<size_t>(queueLength, 1)), queueWait_(queueWait) {
  for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) threads_.emplace_back([this] { Work(); });
  keeper_ = std::thread([this] { Keep(); });
}

WorkerPool::~WorkerPool() {
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  tick_.notify_all();
  for (auto& thread : threads_) thread.join();
  keeper_.join();
}

bool WorkerPool::Submit(std::function<void()> run, std::function<void()> expire) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || queue_.size() >= queueLength_) return false;
    queue_.push_back({std::move(run), std::move(expire), Clock::now() + queueWait_});
  }
  wake_.notify_one();
  tick_.notify_one();
  return true;
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    // An exception here would end the thread and the pool with it; the
    // work given in catches its own.
    task.run();
    task = {};
    lock.lock();
    --busy_;
  }
}

// Answers what waited too long. The queue is in deadline order, as every
// task waits the same time.
void WorkerPool::Keep() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      tick_.wait_for(lock, queueWait_);
      continue;
    }
    auto first = queue_.front().deadline;
    if (Clock::now() < first) {
      tick_.wait_until(lock, first);
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++expired_;
    lock.unlock();
    task.expire();
    task = {};
    lock.lock();
  }
}

size_t WorkerPool::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

size_t WorkerPool::Busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

uint64_t WorkerPool::Expired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return expired_;
}

}  // namespace tidora::server
