#pragma once
// Threads apart from those that read and write sockets, for work that may
// wait on the database: a stuck database parks these, never the instance's
// own answers. The queue is bounded in length and in time: work refused at
// the door or left waiting past its deadline gets its `expire` call
// instead (a 503), from the pool's own timekeeper, even while every worker
// is stuck.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tidora::server {

class WorkerPool {
 public:
  WorkerPool(size_t threads, size_t queueLength, std::chrono::milliseconds queueWait);
  ~WorkerPool();  // drops what still waits (without calling it) and joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `run`; false (and nothing queued) when the queue is full. Either
  // `run` or `expire` is called later, once, never both.
  bool Submit(std::function<void()> run, std::function<void()> expire);

  size_t Waiting() const;
  size_t Busy() const;
  uint64_t Expired() const;

 private:
  struct Task {
    std::function<void()> run, expire;
    std::chrono::steady_clock::time_point deadline;
  };
  void Work();
  void Keep();

  const size_t queueLength_;
  const std::chrono::milliseconds queueWait_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, tick_;
  std::deque<Task> queue_;
  size_t busy_ = 0;
  uint64_t expired_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::thread keeper_;
};

}  // namespace tidora::server
