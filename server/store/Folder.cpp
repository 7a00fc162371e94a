#include "Folder.h"

#include <cstdio>

namespace tidora::server {

Folder::Folder(Store& store, std::chrono::milliseconds pause)
    : store_(store), pause_(pause), thread_([this] { Run(); }) {}

Folder::~Folder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Folder::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    try {
      if (store_.MayFold())
        while (store_.Fold(store_.FoldBatch()) > 0) {
          std::lock_guard<std::mutex> stop(mutex_);
          if (stopping_) break;
        }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "tidora-server: fold failed, will try again: %s\n", error.what());
    }
    lock.lock();
    wake_.wait_for(lock, pause_, [this] { return stopping_; });
  }
}

}  // namespace tidora::server
