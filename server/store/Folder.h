#pragma once
// The background folder of one instance: every `pause` it asks whether this
// instance may fold and, if so, folds until nothing waits. A failed fold (a
// lost connection) is tried again on the next round; it never ends the
// service. Stopped and joined when destroyed.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Store.h"

namespace tidora::server {

class Folder {
 public:
  Folder(Store& store, std::chrono::milliseconds pause = std::chrono::milliseconds(250));
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

 private:
  void Run();

  Store& store_;
  std::chrono::milliseconds pause_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tidora::server
